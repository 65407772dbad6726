/*
 * Starts as a success with zero versions; setError() makes it a failure.
 */
#include "update/UpdaterResult.h"

UpdaterResult::UpdaterResult() : ok(true), manifestVersion(0), majorVersion(0), minorVersion(0) {}

UpdaterResult::~UpdaterResult() {}

void UpdaterResult::setError(const QString& text)
{
    message = text;
    ok = false;
}
