#pragma once
#include "mid/part.h"
