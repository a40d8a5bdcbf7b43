#pragma once
// NetworkState lives with the other state records; this header stays for its includers.
#include "core/models/states.h"
