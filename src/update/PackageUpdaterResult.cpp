/*
 * Defines the constructor and destructor, which do nothing extra.
 */
#include "update/PackageUpdaterResult.h"

PackageUpdaterResult::PackageUpdaterResult() {}

PackageUpdaterResult::~PackageUpdaterResult() {}
