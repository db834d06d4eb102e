#include "low/base.h"
#include "high/top.h"
#include "mid/part.h"
