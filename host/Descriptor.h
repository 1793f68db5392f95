#pragma once

#include "host/FilterAbi.h"

namespace corv {

// The constant descriptor; GetFilterTable hands out its address.
FilterDescriptor *FilterDescriptorTable();

}  // namespace corv
