/*
 * Defines the main lock and gives it the rank `CHAIN`.
 */
#include "kernel/cs_main.h"

RecursiveMutex cs_main{LockRank::CHAIN};
