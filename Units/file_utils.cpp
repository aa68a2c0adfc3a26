#include "Units/file_utils.h"
