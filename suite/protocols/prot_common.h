// Helpers the protocol modules share.
#pragma once
#include "app_state.h"
#include "prot_base.h"

namespace kxsp {

inline void Buf_release(DBuf *b)
{
    b->Free();
    b->Clear();
}

} // namespace kxsp
