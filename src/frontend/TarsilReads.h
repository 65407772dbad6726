#pragma once

// What a connection reads again of its instrument, and so what the family's Document forgets
// first (forgetReadValues): every connection reads what measures and converts (the calibration,
// a supply's state, a Tarsil Mod's board); one that does not open a "-script" script reads every
// setting too. What the user or a script set and no read fills stays.
enum class TarsilReads { Calibration, AllSettings };
