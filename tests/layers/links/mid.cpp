// The middle floor: calls down only.
int base_value();

int mid_value()
{
    return base_value() + 1;
}
