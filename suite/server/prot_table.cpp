// The type-to-class table of the protocol factory: one row per protocol module.
#include "prot_3964r.h"
#include "prot_async.h"
#include "prot_c24.h"
#include "prot_cactus.h"
#include "prot_comli.h"
#include "prot_df1.h"
#include "prot_dnp3.h"
#include "prot_iec101.h"
#include "prot_ittflygt.h"
#include "prot_factory.h"
#include "prot_modbus.h"
#include "prot_none.h"
#include "prot_profibus.h"
#include "prot_rp570.h"
#include "prot_uni.h"

using namespace kxsp;

// Prot_class_of scans these rows from the top and stops at the final row, whose null makeProt
// marks the end; that row's zero type does not clash with the first row's. Types 4 and 16 share
// the Modbus protocol and parameter classes. Type 16, however, reads the EthTcpModbus group
// through Modbus_read_eth_cnf, while every other row leaves its reader null and reads through
// ReadCnf. Types 1, 2, 11, 17 and 18 have no row. Each header id goes to Cnf_select_group together
// with the group name.
const ProtClass_S Prot_class_table[] = {
    // type, group, header id, protocol class, parameter class, reader (null: ReadCnf)
    {0, "ComP_None", 0x8009, Prot_make<Prot_None>, Par_make<Prot_Par_None_C>, nullptr},
    {3, "ComP_AsyncLink", 0x8013, Prot_make<Prot_Async>, Par_make<Prot_Par_Async_C>, nullptr},
    {4, "ComP_Modbus", 0x800A, Prot_make<Prot_Modbus>, Par_make<Prot_Par_Modbus_C>, nullptr},
    {5, "ComP_IEC101", 0x8018, Prot_make<Prot_IEC101>, Par_make<Prot_Par_IEC101_C>, nullptr},
    {6, "ComP_DNP3", 0x8015, Prot_make<Prot_DNP3>, Par_make<Prot_Par_DNP3_C>, nullptr},
    {7, "ComP_UNI", 0x8017, Prot_make<Prot_UNI>, Par_make<Prot_Par_UNI_C>, nullptr},
    {8, "ComP_COMLI", 0x8016, Prot_make<Prot_COMLI>, Par_make<Prot_Par_COMLI_C>, nullptr},
    {9, "ComP_DF1", 0x8014, Prot_make<Prot_DF1>, Par_make<Prot_Par_DF1_C>, nullptr},
    {10, "ComP_PROFIBUS", 0x8019, Prot_make<Prot_PROFIBUS>, Par_make<Prot_Par_PROFIBUS_C>, nullptr},
    {12, "ComP_C24", 0x801C, Prot_make<Prot_C24>, Par_make<Prot_Par_C24_C>, nullptr},
    {13, "ComP_RP570", 0x801D, Prot_make<Prot_RP570>, Par_make<Prot_Par_RP570_C>, nullptr},
    {14, "ComP_CACTUS", 0x801E, Prot_make<Prot_CACTUS>, Par_make<Prot_Par_CACTUS_C>, nullptr},
    {15, "ComP_ITTFLYGT", 0x8026, Prot_make<Prot_ITTFLYGT>, Par_make<Prot_Par_ITTFLYGT_C>, nullptr},
    {16, "EthTcpModbus", 0x8025, Prot_make<Prot_Modbus>, Par_make<Prot_Par_Modbus_C>, Modbus_read_eth_cnf},
    {19, "ComP_3964R", 0x8057, Prot_make<Prot_3964R>, Par_make<Prot_Par_3964R_C>, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr},
};
