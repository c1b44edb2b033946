/*
 * Owns the process's one KxContext, returns it by reference and restores every field to its
 * start-up value.
 */
#include "kx_context.h"

static KxContext g_ctx;

KxContext &kxCtx() { return g_ctx; }

void kxContextReset()
{
    g_ctx.poolBase = nullptr;
    g_ctx.stopFlag = 0;
    g_ctx.curProt = nullptr;
    g_ctx.logMode = KX_LOG_STDERR;
    g_ctx.verbApp = 0;
    g_ctx.verbCnf = 0;
    g_ctx.verbSock = 0;
    g_ctx.verbPack = 0;
    g_ctx.verbImc = 0;
    g_ctx.verbTun = 0;
    g_ctx.clock = nullptr;
}

namespace {
// Runs the reset once at static initialisation.
struct CtxInit { CtxInit() { kxContextReset(); } } g_ctxInit;
}
