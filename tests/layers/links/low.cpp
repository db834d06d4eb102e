// The low floor: calls up into both higher floors.
int mid_value();
int high_value();

int low_value()
{
    return mid_value() + high_value();
}

int base_value()
{
    return 1;
}
