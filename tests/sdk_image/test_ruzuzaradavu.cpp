#include "ruzuzaradavu.h"
