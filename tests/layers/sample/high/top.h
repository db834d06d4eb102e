#pragma once
#include "low/base.h"
#include "mid/part.h"
