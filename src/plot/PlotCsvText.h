#pragma once

// The text of the numbers in an exported CSV file, made straight into a character buffer.
// A double reads exactly as QTextStream writes it with its default settings: six
// significant digits in the style of printf's %g, a half in the last digit rounded away
// from zero, "nan", "inf", "-inf", and a negative zero as "0".
class PlotCsvText
{
public:
    // Room one number needs at most.
    enum { MaxNumberLength = 32 };

    // Writes the number at out and returns the end of its text.
    static char* writeNumber(char* out, double value);
    static char* writeInteger(char* out, int value);
};
