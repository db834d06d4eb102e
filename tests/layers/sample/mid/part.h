#pragma once
#include "low/base.h"
#include "high/top.h"
#include <vector>
#include "unlisted/thing.h"
