#include "qt/models/walletmodel.h"
