// Number handling shared by the parameter blocks of the Quorin supplies: scaling of set points
// into their payload fields, the length check of a reply and the report of a failed internal
// consistency check.
#pragma once

#include <QByteArray>

namespace QuorinDriverFields {

// A scaled set point, truncated toward zero and held within an unsigned 16-bit field
// [0 .. 65535]. A value that does not fit goes out as the nearest value the field can carry,
// never as a wrapped one (a wrapped code would send a wildly different set point to a
// high-voltage output). A value that is not a number goes out as 0.
int clampedUnsigned16(double scaled);

// A scaled set point, truncated toward zero and held within a signed 32-bit field.
int clampedSigned32(double scaled);

// Whether a reply has the block length the decoder expects. Another length is a fault of the
// program (the protocol refuses such replies before they reach a decoder): it is reported with
// the text of the check, and the decoder then keeps its defaults.
bool checkLength(const QByteArray& data, int length, const char* checkText);

// Reports a failed internal consistency check without stopping the program.
void consistencyCheckFailed(const char* checkText, const char* where);

} // namespace QuorinDriverFields
