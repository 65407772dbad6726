// Number handling shared by the parameter blocks of every family: truncation and rounding of
// scaled values into the integer fields of a block or the int values of a decoded reply, the
// limits of those fields, the length check of a reply and the report of a failed internal
// consistency check. Every conversion here is defined for every double, NaN and infinities
// included, so no decoder or encoder hands a non-finite value to an integer conversion.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace DriverFields {

// value truncated toward zero. Values beyond the 64-bit range saturate and NaN gives 0.
qint64 truncated(double value);

// value truncated toward zero and held within the int range; NaN gives 0.
int truncatedToInt(double value);

// The low 16 bits of value (two's complement for negative values), as a 16-bit field keeps it.
int low16(qint64 value);

// value truncated toward zero and held within an unsigned 16-bit field [0 .. 65535]. A
// set point that does not fit its field goes out as the nearest value the field can carry,
// never as a wrapped one (a wrapped code would send a wildly different set point to a
// high-voltage output). NaN goes out as 0.
int clampedUnsigned16(double value);

// value truncated toward zero and held within a signed 16-bit field [-32768 .. 32767].
int clampedSigned16(double value);

// value truncated toward zero and held within a signed 32-bit field.
int clampedSigned32(double value);

// A decoded reading rounded to the nearest int as qRound rounds it, saturating at the int
// range. A reading that is not finite (a calibration gain word of 0
// divides by zero) gives 0 and sets *notFinite to true; *notFinite is left alone otherwise,
// so one flag can collect several readings of a reply.
int roundedReading(double value, bool* notFinite);

// Reports once, under the decoder's name, that a calibration block cannot turn the raw
// readings of a reply into values (its readings are shown as 0).
void calibrationInvalid(const char* where);

// Whether a reply has the block length the decoder expects. Another length is a fault of the
// program (the protocol refuses such replies before they reach a decoder): it is reported with
// the text of the check, and the decoder then keeps its defaults.
bool checkLength(const QByteArray& data, int length, const char* checkText);

// Reports a failed internal consistency check without stopping the program, in the one
// format every driver uses: ASSERT: "<check>" in <where>.
void consistencyCheckFailed(const char* checkText, const char* where);

} // namespace DriverFields
