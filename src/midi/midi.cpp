#include "midi/midi.h"
