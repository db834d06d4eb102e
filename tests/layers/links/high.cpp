// The top floor: calls down only.
int mid_value();

int high_value()
{
    return 2 * mid_value();
}
