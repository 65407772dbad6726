#pragma once

#include <QByteArray>
#include <QtGlobal>

// Number handling shared by the parameter blocks of the Tarsil families (Tarsil I, Tarsil Mod
// and Tarsil II): truncation of scaled values, the limits of 16-bit set-point fields and the
// length check of a reply.
namespace TarsilDriverFields {

// value truncated toward zero. Values beyond the 64-bit range saturate and NaN gives 0, so
// the conversion is defined for every input.
qint64 truncated(double value);

// The low 16 bits of value (two's complement for negative values), as a 16-bit field keeps it.
int low16(qint64 value);

// value truncated toward zero and held within the range of an unsigned 16-bit field
// [0 .. 65535]. A set-point that does not fit its field goes out as the nearest value the
// field can carry, never as a wrapped one.
int clampedUnsigned16(double value);

// value truncated toward zero and held within the range of a signed 16-bit field
// [-32768 .. 32767].
int clampedSigned16(double value);

// Whether a reply has the block length the decoder expects. A reply of another length is a
// fault of the program (the protocol refuses such replies before they reach a decoder): it is
// reported with the text of the check and the decoder keeps its defaults.
bool checkLength(const QByteArray& data, int length, const char* checkText);

// Reports a failed internal consistency check without stopping the program.
void consistencyCheckFailed(const char* checkText, const char* where);

} // namespace TarsilDriverFields
