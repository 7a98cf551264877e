// slots.cc - the events of a bank slot: the one place that tells every
// module keeping side state of a bank (pelk_side, bank.cc) that its bank
// changed under it, so that no cache is forgotten at one of the places where
// a bank is flushed, set up, attached, detached, switched or released.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include "pelkint.h"

void PelkSlotEvent(int id, int kind) {
    id &= 7;
    PelkPagesOnSlot(id, kind);
    PelkLockingOnSlot(id, kind);
    PelkDiskOnSlot(id, kind);
    PelkXmsOnSlot(id, kind);
    PelkArraysOnSlot(id, kind);
}
