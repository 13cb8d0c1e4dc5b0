#include "publish/release.h"
