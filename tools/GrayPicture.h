// The picture loader is in pictures/; this stays until tools/measure_estimator.cpp includes it from there.
#pragma once

#include "pictures/GrayPicture.h"
