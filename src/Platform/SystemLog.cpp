#include "Platform/SystemLog.h"
