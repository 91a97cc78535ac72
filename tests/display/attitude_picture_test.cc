#include "display/attitude_picture.h"
