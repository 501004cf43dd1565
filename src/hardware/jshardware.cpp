#include "jshardware.h"
