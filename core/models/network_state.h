#pragma once
// NetworkState lives with the other state records.
#include "core/models/states.h"
