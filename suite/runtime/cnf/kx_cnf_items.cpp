// The configuration item table, the groups and the table sections (constant data).
#include "kx_cnf_items.h"
#include "kx_cnf_rules.h"

#include <cstring>

namespace {

// Each value list holds entries of value, long text and short text, and ends at a KX_CNF_ENUM_END
// entry with null texts. kOffOn and kOnOff carry the same two values and differ only in the order
// they are listed.
const CnfEnum_S kOffOn[] = {{0, "Off", "f"}, {1, "On", "n"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// On is listed first here. It is used by the net-number and source-IP check switches, which the
// UNI tests turn off by setting them to 0.
const CnfEnum_S kOnOff[] = {{1, "On", "n"}, {0, "Off", "f"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Master is 0 and Slave is 1. It is used by single-bit mode items: bit 7 of a byte for
// COM_PROT_MODE, and bit 15 of a word for the RP570, Cactus, ITT Flygt and 3964(R) modes.
const CnfEnum_S kMasterSlave[] = {{0, "Master", "Master"}, {1, "Slave", "Slave"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// The values are not contiguous: 0 is Manual, 3 to 9 run from COM1 to TS5, and 10 is MBTCP, so 1
// and 2 are never offered. Three items use this list, with masks 0x001f or 0x003e, and both masks
// are wide enough for 10.
const CnfEnum_S kPortStd[] = {{0, "Manual", "Manual"}, {3, "COM1", "c1"}, {4, "COM2", "c2"}, {5, "TS1", "ts1"}, {6, "TS2", "ts2"}, {7, "TS3", "ts3"}, {8, "TS4", "ts4"}, {9, "TS5", "ts5"}, {10, "MBTCP", "mbtcp"}, {KX_CNF_ENUM_END, nullptr, nullptr}};

// This list has a single entry.
const CnfEnum_S kValues3[] = {{1, "Configuration", "-"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Same values and texts as kValues11.
const CnfEnum_S kValues4[] = {{0, "No", "n"}, {1, "Yes", "y"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// The value of each name equals the index of the matching row in CnfSectionTable below: 0 Routing
// is row 0, 11 Routing_v1 is row 11, and 18 EthProt_v1 is the last row. Values 3 and 4 are absent;
// those rows are the two reserve rows.
const CnfEnum_S kValues8[] = {{0, "Routing", "-"}, {1, "ComProt", "-"}, {2, "ComProt16", "-"}, {5, "DhcpsLeases", "-"}, {6, "DhcpsFix", "-"}, {7, "Ntps_IPs", "-"}, {8, "Graphs_IPs_Rem", "-"}, {9, "Firewall", "-"}, {10, "EthProt", "-"}, {11, "Routing_v1", "-"}, {12, "IprDmux", "-"}, {13, "IprDmuxAr", "-"}, {14, "TcpProxy", "-"}, {15, "Eth_Vlans", "-"}, {16, "Eth_MainIpRngs", "-"}, {17, "Eth_VlanIpRngs", "-"}, {18, "EthProt_v1", "-"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Used by CSCTRL_SECTION. That item's mask 0x001c spans three bits, so values up to 7 fit, but
// only 0 to 2 are named.
const CnfEnum_S kValues9[] = {{0, "LastContinue", "-"}, {1, "Simple", "-"}, {2, "Table", "-"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Value 2 is missing between List and Free. The two-bit mask 0x0003 of CSCTRL_TYPE could hold it.
const CnfEnum_S kValues10[] = {{0, "Item", "-"}, {1, "List", "-"}, {3, "Free", "-"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfEnum_S kValues11[] = {{0, "No", "n"}, {1, "Yes", "y"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// A range holds minimum, maximum, and the two limits as display text. For ITEMID_IDN the top value
// 32767 is 0x7fff, the largest number its mask can hold.
const CnfRange_S kRange12 = {1, 32767, "1", "32767"};
// The full unsigned 16-bit span, used by ITLIST_NUMBER.
const CnfRange_S kRange14 = {0, 65535, "0", "65535"};
const CnfRange_S kRange26 = {5000, 63950, "5000", "63950"};
// Unlike the other lists, the second column holds digit strings and the third holds device names,
// and the values are not in order. UDP_PORT_BASE carries this list together with kRange26.
const CnfEnum_S kValues26[] = {{3, "5", "COM1"}, {4, "6", "COM2"}, {1, "0", "LAN"}, {110, "10", "TRAFFOPT"}, {112, "12", "VALDE"}, {113, "13", "QSSH"}, {114, "14", "RADIO"}, {115, "15", "KXPING_SERVER"}, {5, "16", "TS1"}, {6, "17", "TS2"}, {7, "18", "TS3"}, {8, "19", "TS4"}, {9, "20", "TS5"}, {10, "26", "MBTCP"}, {128, "32", "MAX"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// The entries are sorted by display name, not by value, so values jump around (3, 12, 14, 8, ...).
// Values 1, 2 and 11 are absent. COM_PROT_TYPE item 27 uses this list.
const CnfEnum_S kValues27[] = {{0, "None", "n"}, {3, "Async Link", "link"}, {12, "C24", "c24"}, {14, "Cactus", "cactus"}, {8, "Comli", "com"}, {9, "DF1", "df1"}, {6, "DNP3", "dnp"}, {5, "IEC101", "iec"}, {15, "ITT Flygt", "ittflygt"}, {4, "Modbus", "mod"}, {10, "Profibus", "prof"}, {13, "RP570", "rp570"}, {7, "UNI", "uni"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// A one-entry link type list for the first COM_LINK_TYPE item; the second one uses kValues39.
const CnfEnum_S kValues30[] = {{0, "RS232", "RS232"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// COM_IDLE_SIZE, counted in chars, must stay within 0 to 2000. That is well inside the 0x1fff
// (8191) its bit mask could carry.
const CnfRange_S kRange33 = {0, 2000, "0", "2000"};
// COM_MTU, in bytes, runs from 1 to 1600 inside the 0x0fff (4095) mask.
const CnfRange_S kRange35 = {1, 1600, "1", "1600"};
const CnfRange_S kRange36 = {1, 10000, "1", "10000"};
// The same as kValues30 with RS485 added as 1.
const CnfEnum_S kValues39[] = {{0, "RS232", "RS232"}, {1, "RS485", "RS485"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// A superset of kValues27 that adds Slip (18) and Siemens 3964(R) (19), again in name order. The
// second COM_PROT_TYPE item, 40, uses it.
const CnfEnum_S kValues40[] = {{0, "None", "n"}, {3, "Async Link", "link"}, {12, "C24", "c24"}, {14, "Cactus", "cactus"}, {8, "Comli", "com"}, {9, "DF1", "df1"}, {6, "DNP3", "dnp"}, {5, "IEC101", "iec"}, {15, "ITT Flygt", "ittflygt"}, {4, "Modbus", "mod"}, {10, "Profibus", "prof"}, {13, "RP570", "rp570"}, {19, "Siemens 3964(R)", "3964(R)"}, {18, "Slip", "slip"}, {7, "UNI", "uni"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Used by a single-bit item at 0x0020. TARGET (1) is listed before LASTRCV (0).
const CnfEnum_S kValues50[] = {{1, "TARGET", "TARGET"}, {0, "LASTRCV", "LASTRCV"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfRange_S kRange53 = {1, 65535, "1", "65535"};
// COM_PROT_IEC_MODE has mask 0x0003, and all four values it can hold are named.
const CnfEnum_S kValues55[] = {{0, "IEC101", "IEC101"}, {1, "2B ADDR", "2B ADDR"}, {2, "TELEGYR", "TELEGYR"}, {3, "SINAUT", "SINAUT"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// UNI address position. Positions count from 1, as the UNI tests show: position 3 of 10 20 AB CD
// 01 is 0xAB.
const CnfRange_S kRange56 = {1, 255, "1", "255"};
// UNI address encodings, as UniAddr reads them in the tests: 0 takes one byte, 1 takes two hex
// characters ('1','F' gives 0x1F, unmasked), 2 puts the low byte first, and 3 the high byte first.
// The item's mask 0x0003 holds exactly these four.
const CnfEnum_S kValues57[] = {{0, "Binary (1B)", "Binary (1B)"}, {1, "ASCII (2B)", "ASCII (2B)"}, {2, "Binary (2B LSB first)", "Binary (2B LSB first)"}, {3, "Binary (2B MSB first)", "Binary (2B MSB first)"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Block check choice for the single bit 0x0008.
const CnfEnum_S kValues58[] = {{0, "BCC", "BCC"}, {1, "CRC", "CRC"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfEnum_S kValues60[] = {{0, "Full duplex", "Full duplex"}, {1, "Half duplex", "Half duplex"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// kValues61, kValues62 and kValues63 are identical Hex/Dec lists. COM_PROT_TTAVIS uses one with a
// two-bit mask, 0x000c, although only 0 and 1 are named.
const CnfEnum_S kValues61[] = {{0, "Hex", "Hex"}, {1, "Dec", "Dec"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfEnum_S kValues62[] = {{0, "Hex", "Hex"}, {1, "Dec", "Dec"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfEnum_S kValues63[] = {{0, "Hex", "Hex"}, {1, "Dec", "Dec"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Range for COMTT_DADDR_8, the 8-bit device address.
const CnfRange_S kRange64 = {0, 255, "0", "255"};
// Range for COMTT_DADDR_16, the 16-bit device address.
const CnfRange_S kRange65 = {0, 65535, "0", "65535"};
// Range for COMTT_DADDR_INT, the interval size. The COM translation table sections give it the
// default "1".
const CnfRange_S kRange67 = {0, 255, "0", "255"};
// The manual UDP port in the translation table starts at 1.
const CnfRange_S kRange72 = {1, 65535, "1", "65535"};
// Table (1) is listed before Mask (0) for the two-bit mask 0x0030 of COM_PROT_ATM.
const CnfEnum_S kValues79[] = {{1, "Table", "Table"}, {0, "Mask", "Mask"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Broadcast address range. The UNI tests set 255 and 7 through COM_PROT_BCADDR.
const CnfRange_S kRange80 = {0, 255, "0", "255"};
// COM_PROT_MIPMASK must be 1 to 32. Its six-bit mask, 0x003f, could hold up to 63.
const CnfRange_S kRange82 = {1, 32, "1", "32"};
const CnfRange_S kRange83 = {1, 65535, "1", "65535"};
// Stored in tenths of a unit (PT_S16_D1), so the raw limits -500 and 1200 are shown as "-50.0" and
// "120.0".
const CnfRange_S kRange104 = {-500, 1200, "-50.0", "120.0"};
// Same limits as kRange104, used for the maximum temperature threshold item 105.
const CnfRange_S kRange105 = {-500, 1200, "-50.0", "120.0"};
// Whole units for the second WV_THV_TEMP_MAX, item 168, which is PT_S16 rather than PT_S16_D1.
// Here -50 is shown as "-50".
const CnfRange_S kRange168 = {-50, 120, "-50", "120"};
// Identical to kValues699. Each of the two RADIO_APPROVAL_TYPE items has its own copy.
const CnfEnum_S kValues206[] = {{0, "Type 0", "0"}, {1, "Type 1", "1"}, {2, "Type 2", "2"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// RADIO_RFPWR may take 0 to 20.
const CnfRange_S kRange212 = {0, 20, "0", "20"};
// Identical to kValues698, the list of the second RADIO_CHANNEL_SPACING item.
const CnfEnum_S kValues216[] = {{0, "Spacing 0", "0"}, {1, "Spacing 1", "1"}, {2, "Spacing 2", "2"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// UDP (1) is listed before TCP (0) for ETHPROT_TYPE, bit 14 of its word.
const CnfEnum_S kValues297[] = {{1, "UDP", "u"}, {0, "TCP", "t"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// ETHPROT_TIMEOUT, in seconds, stops at 16380, just under the 16383 that its 0x3fff mask allows.
// The ETHPROT sections give it the default "120".
const CnfRange_S kRange298 = {0, 16380, "0", "16380"};
// The partner port may be 0.
const CnfRange_S kRange301 = {0, 65535, "0", "65535"};
// The socket's own port must be at least 1. The ETHPROT defaults set it to "50001".
const CnfRange_S kRange302 = {1, 65535, "1", "65535"};
// Master station protocol, on the single bit 0x0040.
const CnfEnum_S kValues304[] = {{0, "Modbus RTU", "rtu"}, {1, "Modbus TCP", "tcp"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfRange_S kRange306 = {1, 65535, "1", "65535"};
// Guard timeout in ms. The mask 0x3fff leaves room up to 16383, but the range stops at 16380.
const CnfRange_S kRange307 = {0, 16380, "0", "16380"};
// Terminal server TCP connection limit. Group 27 lists this item.
const CnfRange_S kRange308 = {0, 255, "0", "255"};
// Decide mode, on the single bit 0x0020.
const CnfEnum_S kValues310[] = {{0, "Manual", "Manual"}, {1, "Auto", "Auto"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Modbus TCP connection limit. Group 37 lists this item.
const CnfRange_S kRange311 = {0, 255, "0", "255"};
// 0 to 7 fills the three bits of mask 0x000e used by ETHPROT_TCP_DCLOSE_MAX.
const CnfRange_S kRange312 = {0, 7, "0", "7"};
// ADVANCED (1) is listed first for the frame format bit 0x0040.
const CnfEnum_S kValues313[] = {{1, "ADVANCED", "ADVANCED"}, {0, "TRANSPARENT", "TRANSPARENT"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Five C24 formats, 0 to 4, under the three-bit mask 0x0007.
const CnfEnum_S kValues374[] = {{0, "Format1", "Format1"}, {1, "Format2", "Format2"}, {2, "Format3", "Format3"}, {3, "Format4", "Format4"}, {4, "Format5", "Format5"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Four C24 frame types fill the two-bit mask 0x0018.
const CnfEnum_S kValues375[] = {{0, "1C", "1C"}, {1, "2C", "2C"}, {2, "3C", "3C"}, {3, "4C", "4C"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfRange_S kRange379 = {0, 255, "0", "255"};
const CnfRange_S kRange383 = {0, 65535, "0", "65535"};
// Chooses how the UNI address mask is shown. The UNI test sets the mask 4095 and finds it logged
// as "AddrMask 0FFF".
const CnfEnum_S kValues384[] = {{0, "Hex", "Hex"}, {1, "Dec", "Dec"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Four group choices fill the two-bit mask 0x00c0 of COM_PROT_BCAST_GRP.
const CnfEnum_S kValues385[] = {{0, "Off", "Off"}, {1, "Group 1", "Group 1"}, {2, "Group 2", "Group 2"}, {3, "Group 3", "Group 3"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// The Cactus and ITT Flygt timeouts stop at 16383, the full 0x3fff mask of their word.
const CnfRange_S kRange387 = {0, 16383, "0", "16383"};
const CnfRange_S kRange389 = {0, 16383, "0", "16383"};
// The ITT Flygt first station and station count each run from 0 to 999.
const CnfRange_S kRange390 = {0, 999, "0", "999"};
const CnfRange_S kRange391 = {0, 999, "0", "999"};
// RP570 RB net period, in seconds. The item is PT_U32, so the limit comes only from this range.
const CnfRange_S kRange686 = {0, 8190, "0", "8190"};
const CnfRange_S kRange687 = {0, 8190, "0", "8190"};
// The RP570 request period in ms stops at 8190, inside the 0x1fff (8191) mask of its item.
const CnfRange_S kRange688 = {0, 8190, "0", "8190"};
const CnfRange_S kRange689 = {0, 8190, "0", "8190"};
// Same entries as kValues216.
const CnfEnum_S kValues698[] = {{0, "Spacing 0", "0"}, {1, "Spacing 1", "1"}, {2, "Spacing 2", "2"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
// Same entries as kValues206.
const CnfEnum_S kValues699[] = {{0, "Type 0", "0"}, {1, "Type 1", "1"}, {2, "Type 2", "2"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfRange_S kRange743 = {0, 255, "0", "255"};
// SLIP peer mask length, 1 to 32.
const CnfRange_S kRange803 = {1, 32, "1", "32"};
// The 3964(R) acknowledgement timeout in ms has its top at 8191, exactly the item's 0x1fff mask.
const CnfRange_S kRange804 = {300, 8191, "300", "8191"};
// Repeat count 0 to 7 fills the three-bit mask 0x0007.
const CnfRange_S kRange805 = {0, 7, "0", "7"};
// Priority on the single bit 0x0080.
const CnfEnum_S kValues809[] = {{0, "Low", "Low"}, {1, "High", "High"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfRange_S kRange810 = {0, 65535, "0", "65535"};
// 3964(R) address offset, from 1 to 1500.
const CnfRange_S kRange811 = {1, 1500, "1", "1500"};
// The 3964(R) address types copy kValues57 without value 1 (ASCII). The mask 0x0003 of
// COM_3964_ADDRTYPE could still hold 1.
const CnfEnum_S kValues812[] = {{0, "Binary (1B)", "Binary (1B)"}, {2, "Binary (2B LSB first)", "Binary (2B LSB first)"}, {3, "Binary (2B MSB first)", "Binary (2B MSB first)"}, {KX_CNF_ENUM_END, nullptr, nullptr}};
const CnfRange_S kRange815 = {0, 65535, "0", "65535"};

} // namespace

// Rule lists of the controlling items (kx_cnf_rules.cpp).
extern const CnfRuleRef_S ParRuleRefs_206[];
// Each rule list declared here is named by exactly one item below, the one with the same number.
// For example, ParRuleRefs_209 sits in the rule field of kItem209 (RADIO_MODULATION_RATE).
extern const CnfRuleRef_S ParRuleRefs_209[];
extern const CnfRuleRef_S ParRuleRefs_216[];
extern const CnfRuleRef_S ParRuleRefs_351[];
extern const CnfRuleRef_S ParRuleRefs_352[];
extern const CnfRuleRef_S ParRuleRefs_353[];
extern const CnfRuleRef_S ParRuleRefs_368[];
extern const CnfRuleRef_S ParRuleRefs_369[];
extern const CnfRuleRef_S ParRuleRefs_690[];
extern const CnfRuleRef_S ParRuleRefs_698[];
extern const CnfRuleRef_S ParRuleRefs_699[];
extern const CnfRuleRef_S ParRuleRefs_700[];
extern const CnfRuleRef_S ParRuleRefs_817[];

namespace {

// The fields are key, two strings (the second gives a unit such as "chars", "ms", "s" or "C"), a
// ParTypeTable entry, a bit mask, a byte, two zeros, range, value list, rule list and description.
// Masks are nonzero only on PT_BITS8 and PT_BITS16 items. There the byte is the position of the
// mask's lowest set bit (0x0080 gives 7), or 0x00 or 0x80 when the mask starts at bit 0. The
// number in kItemN is the id: the item sits at CnfItemTable[N].
const CnfItemDef kItem1 = {"BFCTRL_RES01", "", "", &ParTypeTable[PT_BITS8], 0x0080, 0x07, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem2 = {"BFCTRL_RES02", "", "", &ParTypeTable[PT_BITS8], 0x0040, 0x06, 0, 0, nullptr, nullptr, nullptr, ""};
// The masks 0x80, 0x40 and 0x3f of the three BFCTRL items cover one byte without overlap.
const CnfItemDef kItem3 = {"BFCTRL_BFID", "", "", &ParTypeTable[PT_BITS8], 0x003f, 0x80, 0, 0, nullptr, kValues3, nullptr, ""};
// The five CSCTRL masks, 0x80, 0x40, 0x20, 0x1c and 0x03, together cover all eight bits once.
const CnfItemDef kItem4 = {"CSCTRL_FINISH", "", "", &ParTypeTable[PT_BITS8], 0x0080, 0x07, 0, 0, nullptr, kValues4, nullptr, ""};
const CnfItemDef kItem5 = {"CSCTRL_RES01", "", "", &ParTypeTable[PT_BITS8], 0x0040, 0x06, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem6 = {"CSCTRL_RES02", "", "", &ParTypeTable[PT_BITS8], 0x0020, 0x05, 0, 0, nullptr, nullptr, nullptr, ""};
// A plain byte whose names come from kValues8. Those values equal the row numbers of
// CnfSectionTable.
const CnfItemDef kItem8 = {"SECT_TAB_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues8, nullptr, ""};
const CnfItemDef kItem9 = {"CSCTRL_SECTION", "", "", &ParTypeTable[PT_BITS8], 0x001c, 0x02, 0, 0, nullptr, kValues9, nullptr, ""};
const CnfItemDef kItem10 = {"CSCTRL_TYPE", "", "", &ParTypeTable[PT_BITS8], 0x0003, 0x80, 0, 0, nullptr, kValues10, nullptr, ""};
// ITEMID_GRFL takes bit 15 (position 0x0f) and ITEMID_IDN the remaining 0x7fff. Together they
// cover the 16-bit word.
const CnfItemDef kItem11 = {"ITEMID_GRFL", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kValues11, nullptr, ""};
const CnfItemDef kItem12 = {"ITEMID_IDN", "", "", &ParTypeTable[PT_BITS16], 0x7fff, 0x80, 0, 0, &kRange12, nullptr, nullptr, ""};
const CnfItemDef kItem14 = {"ITLIST_NUMBER", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange14, nullptr, nullptr, ""};
// The first of the free-text string items that carries a description.
const CnfItemDef kItem16 = {"STATION_NAME", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Station name"};
const CnfItemDef kItem17 = {"ETHLAN_ADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem18 = {"ETHLAN_MASK", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Holds only the tail of a MAC address (PT_MAC_TAIL). The key ETHLAN_MAC appears again as item 696
// with the full PT_MAC type, and Cnf_item_id_by_key finds this one, 19.
const CnfItemDef kItem19 = {"ETHLAN_MAC", "", "", &ParTypeTable[PT_MAC_TAIL], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Ethernet LAN MAC address"};
const CnfItemDef kItem20 = {"ETHLAN_GWADDR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem21 = {"TAPAIR_ADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem22 = {"TAPAIR_MASK", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem23 = {"TAPAIR_MAC", "", "", &ParTypeTable[PT_MAC_TAIL], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Radio interface MAC address"};
const CnfItemDef kItem24 = {"ETHLAN_MAC_NATIVE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem25 = {"ETHLAN_GW_ISDMUX", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Carries both a range and a value list.
const CnfItemDef kItem26 = {"UDP_PORT_BASE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange26, kValues26, nullptr, "UDP port base (of reserved interval)"};
// Its key appears again as item 40, which has the larger kValues40 list.
// Cnf_item_id_by_key("COM_PROT_TYPE") always returns 27, because the scan stops at the lowest id.
const CnfItemDef kItem27 = {"COM_PROT_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues27, nullptr, "COM User protocol type"};
const CnfItemDef kItem28 = {"COM_PARITY", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem29 = {"COM_HANDSHAKE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Its key is shared with item 39. A lookup by key returns this one, 30, whose list has RS232 only.
const CnfItemDef kItem30 = {"COM_LINK_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues30, nullptr, "COM Link type"};
const CnfItemDef kItem31 = {"COM_BITRATE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem32 = {"COM_STOPBITS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// A 13-bit field (mask 0x1fff, starting at bit 0) counted in chars and limited to 0 to 2000 by its
// range.
const CnfItemDef kItem33 = {"COM_IDLE_SIZE", "", "chars", &ParTypeTable[PT_BITS16], 0x1fff, 0x00, 0, 0, &kRange33, nullptr, nullptr, "COM Idle size"};
const CnfItemDef kItem34 = {"COM_DATABITS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// A 12-bit field in bytes, limited to 1 to 1600.
const CnfItemDef kItem35 = {"COM_MTU", "", "bytes", &ParTypeTable[PT_BITS16], 0x0fff, 0x00, 0, 0, &kRange35, nullptr, nullptr, "COM Packet size (MTU)"};
const CnfItemDef kItem36 = {"COM_BREAK_LEN", "", "chars", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange36, nullptr, nullptr, "COM Break length"};
const CnfItemDef kItem39 = {"COM_LINK_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues39, nullptr, "COM Link type"};
const CnfItemDef kItem40 = {"COM_PROT_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues40, nullptr, "COM User protocol type"};
// The COM_PROT_* bit items below each name one mask. Several masks repeat among them (0x0040
// appears for COMTT_IP_INT, COM_PROT_MSTATION and COM_PROT_FRAME_FORMAT), so the mask alone does
// not tell two items apart.
const CnfItemDef kItem50 = {"COM_PROT_SLAVE_DST", "", "", &ParTypeTable[PT_BITS8], 0x0020, 0x05, 0, 0, nullptr, kValues50, nullptr, "COM Protocol - Slave destination mode (Target - Last Received )"};
const CnfItemDef kItem51 = {"COM_PROT_FULLTRANS", "", "", &ParTypeTable[PT_BITS8], 0x0004, 0x02, 0, 0, nullptr, kOffOn, nullptr, "COM Protocol - Full transparency"};
const CnfItemDef kItem52 = {"COM_PAS_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Async Link - destination IP address"};
const CnfItemDef kItem53 = {"COM_PAS_PORTMAN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange53, nullptr, nullptr, "Async Link - destination UDP port"};
// Five low bits select a standard device from kPortStd, whose largest value, 10, fits.
const CnfItemDef kItem54 = {"COM_PAS_PORTSTD", "", "", &ParTypeTable[PT_BITS8], 0x001f, 0x00, 0, 0, nullptr, kPortStd, nullptr, "Async Link - destination standard device"};
const CnfItemDef kItem55 = {"COM_PROT_IEC_MODE", "", "", &ParTypeTable[PT_BITS8], 0x0003, 0x00, 0, 0, nullptr, kValues55, nullptr, "COM Protocol - IEC 101 mode"};
// The UNI address position, from 1 to 255. The UNI tests set it as COM_PROT_UNI_ADDRPOZ.
const CnfItemDef kItem56 = {"COM_PROT_UNI_ADDRPOZ", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange56, nullptr, nullptr, "COM Protocol - UNI address position"};
// Two bits select one of the four encodings in kValues57. UniAddr logs an error for mode 4 and
// returns address 0.
const CnfItemDef kItem57 = {"COM_PROT_UNI_ADDRMODE", "", "", &ParTypeTable[PT_BITS8], 0x0003, 0x00, 0, 0, nullptr, kValues57, nullptr, "COM Protocol - UNI address mode"};
const CnfItemDef kItem58 = {"COM_PROT_BCV", "", "", &ParTypeTable[PT_BITS8], 0x0008, 0x03, 0, 0, nullptr, kValues58, nullptr, "COM Protocol - Block check"};
// Broadcasts on or off. It is a single low bit with the 0x80 byte. The UNI tests set it through
// COM_PROT_BC.
const CnfItemDef kItem59 = {"COM_PROT_BC", "", "", &ParTypeTable[PT_BITS8], 0x0001, 0x80, 0, 0, nullptr, kOffOn, nullptr, "COM Protocol - Broadcasts"};
const CnfItemDef kItem60 = {"COM_PROT_MODE_DF1", "", "", &ParTypeTable[PT_BITS8], 0x0002, 0x01, 0, 0, nullptr, kValues60, nullptr, "COM Protocol - DF1 mode"};
const CnfItemDef kItem61 = {"COM_PROT_TTAVIS", "", "", &ParTypeTable[PT_BITS8], 0x000c, 0x02, 0, 0, nullptr, kValues61, nullptr, "COM Protocol - Address translation table - dest. address visualization"};
const CnfItemDef kItem62 = {"COM_PROT_BCAVIS", "", "", &ParTypeTable[PT_BITS8], 0x0010, 0x04, 0, 0, nullptr, kValues62, nullptr, "COM Protocol - Broadcast address visualization"};
const CnfItemDef kItem63 = {"COM_PROT_BCAVIS1", "", "", &ParTypeTable[PT_BITS8], 0x0008, 0x03, 0, 0, nullptr, kValues63, nullptr, "COM Protocol - Broadcast address visualization"};
// The 8-bit and 16-bit device address items feed the COMPROT and COMPROT16 sections respectively.
const CnfItemDef kItem64 = {"COMTT_DADDR_8", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange64, nullptr, nullptr, "COM translation table - device address (8-bit)"};
const CnfItemDef kItem65 = {"COMTT_DADDR_16", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange65, nullptr, nullptr, "COM translation table - device address (16-bit)"};
const CnfItemDef kItem66 = {"COMTT_IP_INT", "", "", &ParTypeTable[PT_BITS8], 0x0040, 0x06, 0, 0, nullptr, kOffOn, nullptr, "COM translation table - IP interval"};
const CnfItemDef kItem67 = {"COMTT_DADDR_INT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange67, nullptr, nullptr, "COM translation table - device address interval size"};
const CnfItemDef kItem68 = {"COMTT_IPADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "COM translation table - IP address"};
const CnfItemDef kItem69 = {"COMTT_IPMASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Mask 0x003e begins at bit 1, as its byte 0x01 shows, and gives five bits for kPortStd values.
// The translation table defaults set this item to "3", which kPortStd names COM1.
const CnfItemDef kItem70 = {"COMTT_PORTSTD", "", "", &ParTypeTable[PT_BITS8], 0x003e, 0x01, 0, 0, nullptr, kPortStd, nullptr, "COM translation table - UDP port - standard device"};
const CnfItemDef kItem71 = {"COMTT_ITACT", "", "", &ParTypeTable[PT_BITS8], 0x0001, 0x00, 0, 0, nullptr, kOffOn, nullptr, "COM translation table - item is active"};
const CnfItemDef kItem72 = {"COMTT_PORTMAN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange72, nullptr, nullptr, "COM translation table - UDP port"};
const CnfItemDef kItem73 = {"COMTT_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem75 = {"COM_PROT_PCLOSING", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem76 = {"COM_PROT_SLDSTMODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Bit 7 selects Master or Slave. buildUni in the UNI tests always sets it first, as COM_PROT_MODE.
const CnfItemDef kItem77 = {"COM_PROT_MODE", "", "", &ParTypeTable[PT_BITS8], 0x0080, 0x07, 0, 0, nullptr, kMasterSlave, nullptr, "COM Protocol - Mode"};
const CnfItemDef kItem79 = {"COM_PROT_ATM", "", "", &ParTypeTable[PT_BITS8], 0x0030, 0x04, 0, 0, nullptr, kValues79, nullptr, "COM Protocol - Address translation method"};
// The broadcast address. A frame whose address byte equals it counts as a broadcast in the UNI
// tests (7 against 8).
const CnfItemDef kItem80 = {"COM_PROT_BCADDR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange80, nullptr, nullptr, "COM Protocol - Broadcast address"};
const CnfItemDef kItem81 = {"COM_PROT_MIPBASE", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "COM Protocol - Translation method Mask: IP base"};
// An IP mask length in six bits, held to 1 to 32 by kRange82.
const CnfItemDef kItem82 = {"COM_PROT_MIPMASK", "", "", &ParTypeTable[PT_BITS8], 0x003f, 0x00, 0, 0, &kRange82, nullptr, nullptr, "COM Protocol - Translation method Mask: IP mask"};
const CnfItemDef kItem83 = {"COM_PROT_MIPPORT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange83, nullptr, nullptr, "COM Protocol - Translation method Mask: UDP port"};
const CnfItemDef kItem84 = {"COM_PROT_MIPPORTSTD", "", "", &ParTypeTable[PT_BITS8], 0x001f, 0x00, 0, 0, nullptr, kPortStd, nullptr, "COM Protocol - Translation method Mask: standard device (COM1, COM2, etc.)"};
// The WV_ items from here on carry only a key and a type: no mask, range, value list or
// description.
const CnfItemDef kItem86 = {"WV_RES01", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem87 = {"WV_RES02", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem88 = {"WV_THOLD_SET", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem89 = {"WV_SNMP_ON", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem90 = {"WV_HWIN_SET", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem91 = {"WV_HWOUT_SET", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem93 = {"WV_SNMP_TRAP_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem94 = {"WV_THV_RSS_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem95 = {"WV_THV_RSS_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem96 = {"WV_THV_DQ_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem97 = {"WV_THV_DQ_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem98 = {"WV_THV_NOISE_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem99 = {"WV_THV_NOISE_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem100 = {"WV_THV_LOAD_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem101 = {"WV_THV_LOAD_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem102 = {"WV_THV_UCC_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem103 = {"WV_THV_UCC_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Stored in tenths (PT_S16_D1) with unit "C". A threshold of 45.5 is held as 455.
const CnfItemDef kItem104 = {"WV_THV_TEMP_MIN", "", "C", &ParTypeTable[PT_S16_D1], 0x0000, 0x00, 0, 0, &kRange104, nullptr, nullptr, "Temperature threshold - minimum"};
const CnfItemDef kItem105 = {"WV_THV_TEMP_MAX", "", "C", &ParTypeTable[PT_S16_D1], 0x0000, 0x00, 0, 0, &kRange105, nullptr, nullptr, "Temperature threshold - maximum"};
const CnfItemDef kItem106 = {"WV_THV_PWR_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem107 = {"WV_THV_PWR_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem108 = {"WV_THV_VSWR_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem109 = {"WV_THV_VSWR_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem110 = {"WV_THV_TXLOST_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem111 = {"WV_THV_TXLOST_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem114 = {"WV_THV_ETHP_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem115 = {"WV_THV_ETHP_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem116 = {"WV_THV_COM1P_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem117 = {"WV_THV_COM1P_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem118 = {"WV_THV_COM2P_MIN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem119 = {"WV_THV_COM2P_MAX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// In each of the ALSNMP, ALHWOUT and ALGRDETAIL runs, the NOISE item is PT_U16 while its
// neighbours are PT_U8_B.
const CnfItemDef kItem120 = {"WV_ALSNMP_RES01", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem121 = {"WV_ALSNMP_RES02", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem122 = {"WV_ALSNMP_RES03", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem123 = {"WV_ALSNMP_RSS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem124 = {"WV_ALSNMP_DQ", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem125 = {"WV_ALSNMP_NOISE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem126 = {"WV_ALSNMP_LOAD", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem127 = {"WV_ALSNMP_UCC", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem128 = {"WV_ALSNMP_TEMP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem129 = {"WV_ALSNMP_PWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem130 = {"WV_ALSNMP_VSWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem131 = {"WV_ALSNMP_TXLOST", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem132 = {"WV_ALSNMP_HWIN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem133 = {"WV_ALSNMP_ETHP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem134 = {"WV_ALSNMP_COM1P", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem135 = {"WV_ALSNMP_COM2P", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem136 = {"WV_ALHWOUT_RES01", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem137 = {"WV_ALHWOUT_RES02", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem138 = {"WV_ALHWOUT_RES03", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem139 = {"WV_ALHWOUT_RSS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem140 = {"WV_ALHWOUT_DQ", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem141 = {"WV_ALHWOUT_NOISE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem142 = {"WV_ALHWOUT_LOAD", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem143 = {"WV_ALHWOUT_UCC", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem144 = {"WV_ALHWOUT_TEMP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem145 = {"WV_ALHWOUT_PWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem146 = {"WV_ALHWOUT_VSWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem147 = {"WV_ALHWOUT_TXLOST", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem148 = {"WV_ALHWOUT_HWIN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem149 = {"WV_ALHWOUT_ETHP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem150 = {"WV_ALHWOUT_COM1P", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem151 = {"WV_ALHWOUT_COM2P", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem152 = {"WV_ALGRDETAIL_RES01", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem153 = {"WV_ALGRDETAIL_RES02", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem154 = {"WV_ALGRDETAIL_RES03", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem155 = {"WV_ALGRDETAIL_RSS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem156 = {"WV_ALGRDETAIL_DQ", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem157 = {"WV_ALGRDETAIL_NOISE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem158 = {"WV_ALGRDETAIL_LOAD", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem159 = {"WV_ALGRDETAIL_UCC", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem160 = {"WV_ALGRDETAIL_TEMP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem161 = {"WV_ALGRDETAIL_PWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem162 = {"WV_ALGRDETAIL_VSWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem163 = {"WV_ALGRDETAIL_TXLOST", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem164 = {"WV_ALGRDETAIL_HWIN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem165 = {"WV_ALGRDETAIL_ETHP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem166 = {"WV_ALGRDETAIL_COM1P", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem167 = {"WV_ALGRDETAIL_COM2P", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// A second WV_THV_TEMP_MAX in whole degrees (PT_S16). A lookup by key returns item 105, not this
// one.
const CnfItemDef kItem168 = {"WV_THV_TEMP_MAX", "", "C", &ParTypeTable[PT_S16], 0x0000, 0x00, 0, 0, &kRange168, nullptr, nullptr, "Temperature threshold - maximum"};
const CnfItemDef kItem170 = {"DEVICE_MODEBR_PROT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem171 = {"DEVICE_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem179 = {"DEVM_ROUT_BCAST_COM_REPEAT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem180 = {"DEVM_ROUT_BCAST_COM_RDELAY_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem181 = {"DEVM_ROUT_BCAST_COM_RDELAY_SLOTS", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem182 = {"IPROUT_DSTADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem183 = {"IPROUT_DSTMASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem184 = {"IPROUT_NHADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem185 = {"IPROUT_NHDEV", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem186 = {"IPROUT_ITACT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem187 = {"IPROUT_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem188 = {"IPROUT_DONTOPT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem189 = {"IPROUT_ISDMUX", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem191 = {"DEVM_BR_REPEATERS_NO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem192 = {"DEVM_BR_REPEATER_ON", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem193 = {"DEVM_BR_TX_DELAY", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem195 = {"DEVM_ROUT_ACK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem196 = {"DEVM_ROUT_RETRIES", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem197 = {"DEVM_ROUT_RCTRLBT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem198 = {"DEVM_ROUT_RSSTHOLD", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem199 = {"DEVM_ROUT_MON_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem200 = {"DEVM_ROUT_MON_FSM", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem201 = {"DEVM_ROUT_RTO_PROG", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem202 = {"DEVM_ROUT_MON_FSM_A", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem203 = {"DEVM_ROUT_RTO_FIX", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem204 = {"DEVM_ROUT_RTO_VAR", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem205 = {"DEVM_ROUT_SLOTLEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The first item with a rule list. Its key, value list and description are repeated by item 699,
// which has its own rule list.
const CnfItemDef kItem206 = {"RADIO_APPROVAL_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues206, ParRuleRefs_206, "Radio approval type"};
const CnfItemDef kItem207 = {"RADIO_TX_FREQ", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem208 = {"RADIO_RX_FREQ", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Has a rule list but no range and no value list. Item 700 repeats the key with its own rule list.
const CnfItemDef kItem209 = {"RADIO_MODULATION_RATE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_209, "Radio modulation rate"};
const CnfItemDef kItem210 = {"RADIO_FEC", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem211 = {"RADIO_RXTX_LOCK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem212 = {"RADIO_RFPWR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange212, nullptr, nullptr, "Radio RF power"};
const CnfItemDef kItem213 = {"RADIO_ENCRYPT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem214 = {"RADIO_COMPR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem215 = {"RADIO_FRAGSIZE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// Item 698 repeats this key, its value texts and its description.
const CnfItemDef kItem216 = {"RADIO_CHANNEL_SPACING", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues216, ParRuleRefs_216, "Radio channel spacing"};
const CnfItemDef kItem217 = {"IPOPT_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem218 = {"DHCP_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem219 = {"RADIO_MODULATION_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem220 = {"DHCPS_STARTIP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem221 = {"DHCPS_ENDIP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem222 = {"DHCPS_LEASES_NO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem223 = {"DHCPS_LEASE_TOUT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem224 = {"SHAP_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem225 = {"SHAP_PERIOD", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem226 = {"SHAP_BYTES", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem227 = {"BCAST_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem228 = {"LOGS_PER_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem229 = {"TIME_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem230 = {"TIME_DAYLIGHT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem231 = {"TIME_TZONE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem232 = {"TIME_NTP_SOURCE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem234 = {"TIME_MANUAL_TIME", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem235 = {"WV_BCASTS_PERIOD", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem236 = {"STAT_SAVE_PERIOD", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem237 = {"GRAPHS_SET", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem238 = {"GRAPHS_OVW_SAVE_PER", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem239 = {"GRAPHS_DET_SAVE_PER", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem240 = {"GRAPHS_DET_START_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem241 = {"DHCPT_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// A full MAC (PT_MAC). The DHCP fix section's default for it is "00:00:00:00:00:00".
const CnfItemDef kItem242 = {"DHCPT_MAC", "", "", &ParTypeTable[PT_MAC], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "DHCP fix entry - MAC address"};
const CnfItemDef kItem243 = {"DHCPT_TEXP", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem245 = {"DHCPC_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem246 = {"DHCPC_GW", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem247 = {"DHCPC_MASK", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem248 = {"DHCPC_NTPS", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The CNFAUTH items are typed as version, MAC, IPv4, hexadecimal 32-bit and plain 32-bit values.
const CnfItemDef kItem250 = {"CNFAUTH_CNFVER", "", "", &ParTypeTable[PT_VERSION], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Configuration version"};
const CnfItemDef kItem251 = {"CNFAUTH_MACADDR", "", "", &ParTypeTable[PT_MAC], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "MAC address of the device"};
const CnfItemDef kItem252 = {"CNFAUTH_IPADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "IP address of the device"};
const CnfItemDef kItem253 = {"CNFAUTH_FWVER", "", "", &ParTypeTable[PT_VERSION], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Firmware version"};
const CnfItemDef kItem254 = {"CNFAUTH_ID", "", "", &ParTypeTable[PT_U32_HEX], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Device id"};
const CnfItemDef kItem255 = {"CNFAUTH_SERNO", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Serial number"};
const CnfItemDef kItem257 = {"DEVM_ROUT_SLNO_OTHER", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem258 = {"DEVM_ROUT_SLNO_OWN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem259 = {"DEVM_ROUT_SLNO_ADD", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem260 = {"TIMET_NTPS_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem261 = {"RADIO_ENCRYPT_AES256_KEY", "", "", &ParTypeTable[PT_BLOB32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Radio channel encryption - AES256 key"};
const CnfItemDef kItem262 = {"GRAPHST_REM_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem263 = {"FWALL_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The firewall row items. Most of them appear in both the firewall key list and its defaults; the
// IP addresses, the note and the active flag appear only in the defaults.
const CnfItemDef kItem264 = {"FWALLT_PROTO", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem265 = {"FWALLT_SRC_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem266 = {"FWALLT_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem267 = {"FWALLT_SRC_PORT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem268 = {"FWALLT_SRC_PORT_INT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem269 = {"FWALLT_DST_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem270 = {"FWALLT_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem271 = {"FWALLT_DST_PORT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem272 = {"FWALLT_DST_PORT_INT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem273 = {"FWALLT_DEV_IN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem274 = {"FWALLT_DEV_OUT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem275 = {"FWALLT_CSTATE_NEW", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem276 = {"FWALLT_CSTATE_REL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem277 = {"FWALLT_CSTATE_EST", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem278 = {"FWALLT_ACTION", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem279 = {"FWALLT_ITACT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem280 = {"FWALLT_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem284 = {"TIME_NTP_MINPOLL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem285 = {"ETH_AUTONEG", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem286 = {"POWER_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem287 = {"POWER_TFWU_RESET", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// 16 bits, in seconds. Item 701 repeats the key as PT_U32, and a lookup by key returns this one.
const CnfItemDef kItem288 = {"POWER_TFWU", "", "s", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Power - wake-up time"};
const CnfItemDef kItem289 = {"POWER_TFSR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem290 = {"POWER_TFWU_ENABLE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem291 = {"WEB_ACCESS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem292 = {"RADIO_ENCRYPT_KEY_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem293 = {"RADIO_ENCRYPT_PHRASE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Radio channel encryption - pass phrase"};
const CnfItemDef kItem294 = {"SNMP_ENABLE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem295 = {"SNMP_COMMUNITY_NAME", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "SNMP community name"};
// ETHPROT_ENABLE (0x8000), ETHPROT_TYPE (0x4000) and ETHPROT_TIMEOUT (0x3fff) together cover all
// 16 bits without overlap.
const CnfItemDef kItem296 = {"ETHPROT_ENABLE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kOffOn, nullptr, "Enable this line"};
const CnfItemDef kItem297 = {"ETHPROT_TYPE", "", "", &ParTypeTable[PT_BITS16], 0x4000, 0x0e, 0, 0, nullptr, kValues297, nullptr, "TCP - UDP port"};
const CnfItemDef kItem298 = {"ETHPROT_TIMEOUT", "", "s", &ParTypeTable[PT_BITS16], 0x3fff, 0x00, 0, 0, &kRange298, nullptr, nullptr, "Socket timeout"};
const CnfItemDef kItem299 = {"ETHPROT_DSTIP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Partner's IP address"};
const CnfItemDef kItem301 = {"ETHPROT_DSTPORT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange301, nullptr, nullptr, "Partner's destination TCP - UDP port"};
const CnfItemDef kItem302 = {"ETHPROT_MYPORT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange302, nullptr, nullptr, "Socket TCP - UDP port"};
// Like the other ETHPROT enable switches, this one uses bit 15 with position 0x0f.
const CnfItemDef kItem303 = {"ETHPROT_TERMSERV_ENABLE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kOffOn, nullptr, "Terminal server enable"};
const CnfItemDef kItem304 = {"COM_PROT_MSTATION", "", "", &ParTypeTable[PT_BITS8], 0x0040, 0x06, 0, 0, nullptr, kValues304, nullptr, "COM Protocol - Master station protocol"};
const CnfItemDef kItem305 = {"ETHPROT_TCPMOD_ENABLE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kOffOn, nullptr, "Modbus TCP enable"};
const CnfItemDef kItem306 = {"ETHPROT_TCPMOD_PORT", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange306, nullptr, nullptr, "Modbus TCP port"};
// Counted in ms, limited to 0 to 16380 inside a 14-bit mask.
const CnfItemDef kItem307 = {"COM_PROT_GUARD_TIMEOUT", "", "ms", &ParTypeTable[PT_BITS16], 0x3fff, 0x00, 0, 0, &kRange307, nullptr, nullptr, "Guard timeout"};
const CnfItemDef kItem308 = {"ETHPROT_TS_TCPCN_MAX", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange308, nullptr, nullptr, "Max number of TCP connections"};
const CnfItemDef kItem309 = {"ETHPROT_TCPMOD_FORCEMYTI", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kOffOn, nullptr, "Force own transaction identifiers"};
const CnfItemDef kItem310 = {"COM_PROT_DECIDE_MODE", "", "", &ParTypeTable[PT_BITS8], 0x0020, 0x05, 0, 0, nullptr, kValues310, nullptr, "COM Protocol - Decide mode"};
const CnfItemDef kItem311 = {"ETHPROT_TCPMOD_TCPCN_MAX", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange311, nullptr, nullptr, "Max number of Modbus TCP connections"};
// Three bits starting at bit 1, matching the 0 to 7 of kRange312.
const CnfItemDef kItem312 = {"ETHPROT_TCP_DCLOSE_MAX", "", "", &ParTypeTable[PT_BITS8], 0x000e, 0x01, 0, 0, &kRange312, nullptr, nullptr, "Max number of ignore attempt close TCP"};
const CnfItemDef kItem313 = {"COM_PROT_FRAME_FORMAT", "", "", &ParTypeTable[PT_BITS8], 0x0040, 0x06, 0, 0, nullptr, kValues313, nullptr, "COM Protocol - Frame format ( Transparent or Advanced. )"};
// Bit 7 with On listed first. The UNI tests set it to 0 through ComTtMasking so that frames from
// their test units are accepted.
const CnfItemDef kItem314 = {"COM_PROT_CHECK_NETNO", "", "", &ParTypeTable[PT_BITS8], 0x0080, 0x07, 0, 0, nullptr, kOnOff, nullptr, "COM Protocol - Checking net numbers."};
// The sixteen DYC_COMPAT_W0_/W1_ items are plain bytes. Only the first three carry rule lists.
const CnfItemDef kItem351 = {"DYC_COMPAT_W0_00", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_351, ""};
const CnfItemDef kItem352 = {"DYC_COMPAT_W0_01", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_352, ""};
const CnfItemDef kItem353 = {"DYC_COMPAT_W0_02", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_353, ""};
const CnfItemDef kItem354 = {"DYC_COMPAT_W0_03", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem355 = {"DYC_COMPAT_W0_04", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem356 = {"DYC_COMPAT_W0_05", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem357 = {"DYC_COMPAT_W0_06", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem358 = {"DYC_COMPAT_W0_07", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem359 = {"DYC_COMPAT_W1_00", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem360 = {"DYC_COMPAT_W1_01", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem361 = {"DYC_COMPAT_W1_02", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem362 = {"DYC_COMPAT_W1_03", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem363 = {"DYC_COMPAT_W1_04", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem364 = {"DYC_COMPAT_W1_05", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem365 = {"DYC_COMPAT_W1_06", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem366 = {"DYC_COMPAT_W1_07", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem367 = {"DYC_HW_MODUL_DUAL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// DYC_HW_MODUL_GPS and the power-supply type below both carry rule lists.
const CnfItemDef kItem368 = {"DYC_HW_MODUL_GPS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_368, ""};
const CnfItemDef kItem369 = {"DYC_PSUPPLY_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_369, ""};
const CnfItemDef kItem370 = {"DYC_RFC_TX_FREQ_MIN", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem371 = {"DYC_RFC_TX_FREQ_MAX", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem372 = {"DYC_RFC_RX_FREQ_MIN", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem373 = {"DYC_RFC_RX_FREQ_MAX", "", "", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The C24 format mask 0x0007 and the C24 type mask 0x0018 do not share a bit.
const CnfItemDef kItem374 = {"COM_PROT_C24_FORMAT", "", "", &ParTypeTable[PT_BITS8], 0x0007, 0x00, 0, 0, nullptr, kValues374, nullptr, "C24 - frame format"};
const CnfItemDef kItem375 = {"COM_PROT_C24_TYPE", "", "", &ParTypeTable[PT_BITS8], 0x0018, 0x03, 0, 0, nullptr, kValues375, nullptr, "C24 - frame type"};
// One bit of a 16-bit word, starting at bit 0.
const CnfItemDef kItem376 = {"COM_PROT_C24_LOCAL_ACKS", "", "", &ParTypeTable[PT_BITS16], 0x0001, 0x00, 0, 0, nullptr, kOffOn, nullptr, "C24 - local acknowledgements"};
const CnfItemDef kItem377 = {"COM_PROT_RP570_LOCAL_RB", "", "", &ParTypeTable[PT_BITS16], 0x4000, 0x0e, 0, 0, nullptr, kOffOn, nullptr, "RP570 - local RB"};
const CnfItemDef kItem379 = {"COM_PROT_RP570_RTU_ADDR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange379, nullptr, nullptr, "RP570 - RTU address"};
const CnfItemDef kItem382 = {"COM_PROT_RP570_MODE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kMasterSlave, nullptr, "RP570 - mode"};
// The UNI address mask, 0 to 65535. A value of 4095 (0x0FFF) keeps the low 12 bits of the address
// read from the frame.
const CnfItemDef kItem383 = {"COM_PROT_UNI_ADDRMASK", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange383, nullptr, nullptr, "COM Protocol - UNI address mask"};
const CnfItemDef kItem384 = {"COM_PROT_UNI_ADDRMASK_FORMAT", "", "", &ParTypeTable[PT_BITS8], 0x0001, 0x00, 0, 0, nullptr, kValues384, nullptr, "COM Protocol - UNI address mask format"};
// Two bits starting at bit 6, holding the four kValues385 choices.
const CnfItemDef kItem385 = {"COM_PROT_BCAST_GRP", "", "", &ParTypeTable[PT_BITS8], 0x00c0, 0x06, 0, 0, nullptr, kValues385, nullptr, "COM Protocol - Group assigment"};
const CnfItemDef kItem386 = {"COM_PROT_CACTUS_MODE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kMasterSlave, nullptr, "Cactus - mode"};
const CnfItemDef kItem387 = {"COM_PROT_CACTUS_TIMEOUT", "", "ms", &ParTypeTable[PT_BITS16], 0x3fff, 0x00, 0, 0, &kRange387, nullptr, nullptr, "Cactus - remnant timeout"};
const CnfItemDef kItem388 = {"COM_PROT_ITTFLYGT_MODE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kMasterSlave, nullptr, "ITT Flygt - mode"};
const CnfItemDef kItem389 = {"COM_PROT_ITTFLYGT_TIMEOUT", "", "ms", &ParTypeTable[PT_BITS16], 0x3fff, 0x00, 0, 0, &kRange389, nullptr, nullptr, "ITT Flygt - turn timeout"};
const CnfItemDef kItem390 = {"COM_PROT_ITTFLYGT_FIRST_ADDR", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange390, nullptr, nullptr, "ITT Flygt - first station number"};
const CnfItemDef kItem391 = {"COM_PROT_ITTFLYGT_NUM_OF_SLAVES", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange391, nullptr, nullptr, "ITT Flygt - number of stations"};
// 16-bit broadcasts on bit 14, the same bit as ETHPROT_TYPE and COM_PROT_RP570_LOCAL_RB.
const CnfItemDef kItem392 = {"COM_PROT_BC16", "", "", &ParTypeTable[PT_BITS16], 0x4000, 0x0e, 0, 0, nullptr, kOffOn, nullptr, "COM Protocol - 16-bit broadcasts"};
// The MONI_*_IF_ENABLED bytes come in pairs, one IPR and one PHY, for LAN, RFC, COM1, COM2, TS1 to
// TS5, TCPMBUS and TCPPRX; LAN has only a PHY entry.
const CnfItemDef kItem401 = {"MONI_LAN_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem402 = {"MONI_RFC_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem403 = {"MONI_RFC_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem404 = {"MONI_COM1_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem405 = {"MONI_COM1_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem406 = {"MONI_COM2_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem407 = {"MONI_COM2_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem408 = {"MONI_TS1_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem409 = {"MONI_TS1_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem410 = {"MONI_TS2_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem411 = {"MONI_TS2_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem412 = {"MONI_TS3_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem413 = {"MONI_TS3_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem414 = {"MONI_TS4_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem415 = {"MONI_TS4_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem416 = {"MONI_TS5_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem417 = {"MONI_TS5_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem418 = {"MONI_TCPMBUS_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem419 = {"MONI_TCPMBUS_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem420 = {"MONI_TCPPRX_IPR_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem421 = {"MONI_TCPPRX_PHY_IF_ENABLED", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The LAN PHY filter: rx/tx switches, display settings, packet-type switches, and IP and port
// ranges given as from/to pairs.
const CnfItemDef kItem431 = {"MONI_LAN_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem432 = {"MONI_LAN_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem433 = {"MONI_LAN_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem434 = {"MONI_LAN_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem435 = {"MONI_LAN_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem436 = {"MONI_LAN_PHY_USER_RULE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem437 = {"MONI_LAN_PHY_PACK_TYPE_ALL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem438 = {"MONI_LAN_PHY_PACK_TYPE_UDP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem439 = {"MONI_LAN_PHY_PACK_TYPE_TCP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem440 = {"MONI_LAN_PHY_PACK_TYPE_ICMP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem441 = {"MONI_LAN_PHY_PACK_TYPE_OTHER", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem442 = {"MONI_LAN_PHY_PACK_TYPE_ARP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem443 = {"MONI_LAN_PHY_DISP_HEADS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem444 = {"MONI_LAN_PHY_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem445 = {"MONI_LAN_PHY_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem446 = {"MONI_LAN_PHY_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem447 = {"MONI_LAN_PHY_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem448 = {"MONI_LAN_PHY_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem449 = {"MONI_LAN_PHY_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem450 = {"MONI_LAN_PHY_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem451 = {"MONI_LAN_PHY_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem452 = {"MONI_LAN_PHY_SHOW_MTRAFFIC", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The COM1, COM2, TS1 to TS5 and TCPMBUS monitors each take a block of twenty ids. The IPR part
// has thirteen items, one slot is left empty, the PHY part has five display items, and another
// slot is left empty.
const CnfItemDef kItem461 = {"MONI_COM1_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem462 = {"MONI_COM1_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem463 = {"MONI_COM1_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem464 = {"MONI_COM1_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem465 = {"MONI_COM1_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem466 = {"MONI_COM1_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem467 = {"MONI_COM1_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem468 = {"MONI_COM1_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem469 = {"MONI_COM1_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem470 = {"MONI_COM1_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem471 = {"MONI_COM1_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem472 = {"MONI_COM1_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem473 = {"MONI_COM1_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem475 = {"MONI_COM1_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem476 = {"MONI_COM1_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem477 = {"MONI_COM1_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem478 = {"MONI_COM1_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem479 = {"MONI_COM1_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem481 = {"MONI_COM2_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem482 = {"MONI_COM2_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem483 = {"MONI_COM2_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem484 = {"MONI_COM2_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem485 = {"MONI_COM2_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem486 = {"MONI_COM2_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem487 = {"MONI_COM2_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem488 = {"MONI_COM2_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem489 = {"MONI_COM2_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem490 = {"MONI_COM2_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem491 = {"MONI_COM2_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem492 = {"MONI_COM2_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem493 = {"MONI_COM2_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem495 = {"MONI_COM2_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem496 = {"MONI_COM2_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem497 = {"MONI_COM2_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem498 = {"MONI_COM2_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem499 = {"MONI_COM2_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem501 = {"MONI_TS1_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem502 = {"MONI_TS1_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem503 = {"MONI_TS1_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem504 = {"MONI_TS1_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem505 = {"MONI_TS1_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem506 = {"MONI_TS1_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem507 = {"MONI_TS1_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem508 = {"MONI_TS1_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem509 = {"MONI_TS1_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem510 = {"MONI_TS1_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem511 = {"MONI_TS1_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem512 = {"MONI_TS1_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem513 = {"MONI_TS1_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem515 = {"MONI_TS1_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem516 = {"MONI_TS1_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem517 = {"MONI_TS1_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem518 = {"MONI_TS1_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem519 = {"MONI_TS1_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem521 = {"MONI_TS2_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem522 = {"MONI_TS2_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem523 = {"MONI_TS2_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem524 = {"MONI_TS2_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem525 = {"MONI_TS2_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem526 = {"MONI_TS2_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem527 = {"MONI_TS2_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem528 = {"MONI_TS2_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem529 = {"MONI_TS2_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem530 = {"MONI_TS2_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem531 = {"MONI_TS2_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem532 = {"MONI_TS2_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem533 = {"MONI_TS2_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem535 = {"MONI_TS2_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem536 = {"MONI_TS2_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem537 = {"MONI_TS2_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem538 = {"MONI_TS2_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem539 = {"MONI_TS2_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem541 = {"MONI_TS3_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem542 = {"MONI_TS3_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem543 = {"MONI_TS3_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem544 = {"MONI_TS3_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem545 = {"MONI_TS3_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem546 = {"MONI_TS3_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem547 = {"MONI_TS3_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem548 = {"MONI_TS3_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem549 = {"MONI_TS3_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem550 = {"MONI_TS3_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem551 = {"MONI_TS3_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem552 = {"MONI_TS3_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem553 = {"MONI_TS3_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem555 = {"MONI_TS3_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem556 = {"MONI_TS3_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem557 = {"MONI_TS3_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem558 = {"MONI_TS3_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem559 = {"MONI_TS3_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem561 = {"MONI_TS4_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem562 = {"MONI_TS4_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem563 = {"MONI_TS4_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem564 = {"MONI_TS4_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem565 = {"MONI_TS4_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem566 = {"MONI_TS4_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem567 = {"MONI_TS4_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem568 = {"MONI_TS4_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem569 = {"MONI_TS4_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem570 = {"MONI_TS4_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem571 = {"MONI_TS4_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem572 = {"MONI_TS4_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem573 = {"MONI_TS4_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem575 = {"MONI_TS4_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem576 = {"MONI_TS4_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem577 = {"MONI_TS4_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem578 = {"MONI_TS4_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem579 = {"MONI_TS4_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem581 = {"MONI_TS5_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem582 = {"MONI_TS5_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem583 = {"MONI_TS5_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem584 = {"MONI_TS5_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem585 = {"MONI_TS5_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem586 = {"MONI_TS5_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem587 = {"MONI_TS5_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem588 = {"MONI_TS5_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem589 = {"MONI_TS5_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem590 = {"MONI_TS5_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem591 = {"MONI_TS5_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem592 = {"MONI_TS5_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem593 = {"MONI_TS5_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem595 = {"MONI_TS5_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem596 = {"MONI_TS5_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem597 = {"MONI_TS5_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem598 = {"MONI_TS5_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem599 = {"MONI_TS5_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem601 = {"MONI_TCPMBUS_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem602 = {"MONI_TCPMBUS_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem603 = {"MONI_TCPMBUS_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem604 = {"MONI_TCPMBUS_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem605 = {"MONI_TCPMBUS_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem606 = {"MONI_TCPMBUS_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem607 = {"MONI_TCPMBUS_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem608 = {"MONI_TCPMBUS_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem609 = {"MONI_TCPMBUS_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem610 = {"MONI_TCPMBUS_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem611 = {"MONI_TCPMBUS_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem612 = {"MONI_TCPMBUS_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem613 = {"MONI_TCPMBUS_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem615 = {"MONI_TCPMBUS_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem616 = {"MONI_TCPMBUS_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem617 = {"MONI_TCPMBUS_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem618 = {"MONI_TCPMBUS_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem619 = {"MONI_TCPMBUS_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The RFC monitor adds packet-type switches to both its IPR and PHY sides. The PHY side also has
// radio IP filters, promiscuous mode, and bridge and router frame switches.
const CnfItemDef kItem631 = {"MONI_RFC_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem632 = {"MONI_RFC_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem633 = {"MONI_RFC_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem634 = {"MONI_RFC_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem635 = {"MONI_RFC_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem636 = {"MONI_RFC_IPR_PACK_TYPE_ALL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem637 = {"MONI_RFC_IPR_PACK_TYPE_UDP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem638 = {"MONI_RFC_IPR_PACK_TYPE_TCP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem639 = {"MONI_RFC_IPR_PACK_TYPE_OTHER", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem640 = {"MONI_RFC_IPR_PACK_TYPE_ICMP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem641 = {"MONI_RFC_IPR_PACK_TYPE_ARP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem642 = {"MONI_RFC_IPR_DISP_HEADS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem643 = {"MONI_RFC_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem644 = {"MONI_RFC_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem645 = {"MONI_RFC_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem646 = {"MONI_RFC_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem647 = {"MONI_RFC_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem648 = {"MONI_RFC_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem649 = {"MONI_RFC_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem650 = {"MONI_RFC_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem651 = {"MONI_RFC_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem652 = {"MONI_RFC_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem653 = {"MONI_RFC_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem654 = {"MONI_RFC_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem655 = {"MONI_RFC_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem656 = {"MONI_RFC_PHY_PACK_TYPE_ALL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem657 = {"MONI_RFC_PHY_PACK_TYPE_UDP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem658 = {"MONI_RFC_PHY_PACK_TYPE_TCP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem659 = {"MONI_RFC_PHY_PACK_TYPE_ICMP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem660 = {"MONI_RFC_PHY_PACK_TYPE_OTHER", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem661 = {"MONI_RFC_PHY_PACK_TYPE_ARP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem662 = {"MONI_RFC_PHY_PACK_TYPE_BRSTREAM", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem663 = {"MONI_RFC_PHY_DISP_HEADS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem664 = {"MONI_RFC_PHY_PROMISC_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem665 = {"MONI_RFC_PHY_SHOW_LCF", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem666 = {"MONI_RFC_PHY_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem667 = {"MONI_RFC_PHY_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem668 = {"MONI_RFC_PHY_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem669 = {"MONI_RFC_PHY_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem670 = {"MONI_RFC_PHY_IPRADIO_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem671 = {"MONI_RFC_PHY_IPRADIO_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem672 = {"MONI_RFC_PHY_IPRADIO_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem673 = {"MONI_RFC_PHY_IPRADIO_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem674 = {"MONI_RFC_PHY_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem675 = {"MONI_RFC_PHY_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem676 = {"MONI_RFC_PHY_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem677 = {"MONI_RFC_PHY_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem678 = {"MONI_RFC_PHY_SHOW_BRIDGE_FR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem679 = {"MONI_RFC_PHY_SHOW_ROUTER_FR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem681 = {"MONI_ARCHFILE_MAXSIZE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem682 = {"MONI_ARCHFILE_TIME", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem683 = {"MONI_SHOW_TIME_DIFF", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The source-IP check (bit 0) and its forced form (bit 1), both with On listed first. The UNI
// tests clear the first and read it back as UniCheckSrcIp.
const CnfItemDef kItem684 = {"COM_PROT_CHECK_SRCIP", "", "", &ParTypeTable[PT_BITS8], 0x0001, 0x00, 0, 0, nullptr, kOnOff, nullptr, "COM Protocol - Checking source IP address."};
const CnfItemDef kItem685 = {"COM_PROT_CHECK_SRCIP_F", "", "", &ParTypeTable[PT_BITS8], 0x0002, 0x01, 0, 0, nullptr, kOnOff, nullptr, "COM Protocol - Force checking source IP address."};
// The two RP570 RB net values are 32-bit seconds held to 0 to 8190. The request and response
// values below are 13-bit ms fields with the same limit.
const CnfItemDef kItem686 = {"COM_PROT_RP570_RB_NET_PERIOD", "", "s", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, &kRange686, nullptr, nullptr, "RP570 - RB net period"};
const CnfItemDef kItem687 = {"COM_PROT_RP570_RB_NET_TIMEOUT", "", "s", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, &kRange687, nullptr, nullptr, "RP570 - RB net timeout"};
const CnfItemDef kItem688 = {"COM_PROT_RP570_RB_REQUEST_PERIOD", "", "ms", &ParTypeTable[PT_BITS16], 0x1fff, 0x00, 0, 0, &kRange688, nullptr, nullptr, "RP570 - RB request period"};
const CnfItemDef kItem689 = {"COM_PROT_RP570_RB_RESPONSE_TIMEOUT", "", "ms", &ParTypeTable[PT_BITS16], 0x1fff, 0x00, 0, 0, &kRange689, nullptr, nullptr, "RP570 - RB response timeout"};
// HOTSTBY_MODE has a rule list but no range or value list.
const CnfItemDef kItem690 = {"HOTSTBY_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_690, ""};
const CnfItemDef kItem691 = {"HOTSTBY_MAC", "", "", &ParTypeTable[PT_MAC], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Hot standby - MAC address"};
const CnfItemDef kItem692 = {"HOTSTBY_TGG_TIME_SINCE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem693 = {"HOTSTBY_TGG_PERIOD", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem694 = {"HOTSTBY_TGG_PERIOD_TEST", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The items from here through 701 repeat keys first given at lower ids, mostly with a wider type
// (full MAC, 32-bit wake-up time). Cnf_item_id_by_key never returns them.
const CnfItemDef kItem696 = {"ETHLAN_MAC", "", "", &ParTypeTable[PT_MAC], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Ethernet LAN MAC address"};
const CnfItemDef kItem697 = {"TAPAIR_MAC", "", "", &ParTypeTable[PT_MAC], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Radio interface MAC address"};
const CnfItemDef kItem698 = {"RADIO_CHANNEL_SPACING", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues698, ParRuleRefs_698, "Radio channel spacing"};
const CnfItemDef kItem699 = {"RADIO_APPROVAL_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, kValues699, ParRuleRefs_699, "Radio approval type"};
const CnfItemDef kItem700 = {"RADIO_MODULATION_RATE", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_700, "Radio modulation rate"};
const CnfItemDef kItem701 = {"POWER_TFWU", "", "s", &ParTypeTable[PT_U32], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Power - wake-up time"};
// The demultiplexer items. The IPRDMUX section defaults give the name "new-name" and the
// hysteresis "20".
const CnfItemDef kItem711 = {"DMUX_IP_ADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem712 = {"DMUX_SNPM_TRAP_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem713 = {"DMUX_PARS_RALT_HYST", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem714 = {"DMUX_NAME", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem715 = {"DMUX_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The alternative-path items. Their defaults are in kDefDmuxAr, and five of them form that
// section's key list.
const CnfItemDef kItem716 = {"DMUXAR_IP_ADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem717 = {"DMUXAR_IP_NHADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem719 = {"DMUXAR_ITACT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem720 = {"DMUXAR_HP_LOWPRICHECK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem721 = {"DMUXAR_PARS_SET", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem722 = {"DMUXAR_HP_SUCCRATE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem723 = {"DMUXAR_HP_CRIT_RSS", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem724 = {"DMUXAR_HP_PERIOD", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem725 = {"DMUXAR_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem726 = {"ETHLAN_GW_DMUXADDR", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem731 = {"WV_SNMP_TRAP_IPADDR2", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem732 = {"WV_SNMP_TRAP_IPPORT1", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem733 = {"WV_SNMP_TRAP_IPPORT2", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The TCP proxy row. Its default ports are 50100 and 50105, and those two ports make up the
// section's key list.
const CnfItemDef kItem735 = {"TP_ADDR_1", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem736 = {"TP_ADDR_2", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem737 = {"TP_PORT_1", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem738 = {"TP_PORT_2", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem739 = {"TP_SRC_ACTIVE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem740 = {"TP_ACTIVE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem741 = {"TP_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem742 = {"TP_ENABLE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem743 = {"TP_TCPCN_MAX", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange743, nullptr, nullptr, "Tproxy max number of TCP connections"};
const CnfItemDef kItem744 = {"TP_DISC_METH", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem745 = {"TP_DST_ACTIVE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem746 = {"TP_DISC_LOG", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// TCPPRX has IPR items in 751 to 763, like the COM monitors. Its PHY side, unlike theirs, also has
// IP and port filters, 765 to 777.
const CnfItemDef kItem751 = {"MONI_TCPPRX_IPR_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem752 = {"MONI_TCPPRX_IPR_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem753 = {"MONI_TCPPRX_IPR_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem754 = {"MONI_TCPPRX_IPR_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem755 = {"MONI_TCPPRX_IPR_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem756 = {"MONI_TCPPRX_IPR_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem757 = {"MONI_TCPPRX_IPR_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem758 = {"MONI_TCPPRX_IPR_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem759 = {"MONI_TCPPRX_IPR_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem760 = {"MONI_TCPPRX_IPR_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem761 = {"MONI_TCPPRX_IPR_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem762 = {"MONI_TCPPRX_IPR_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem763 = {"MONI_TCPPRX_IPR_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem765 = {"MONI_TCPPRX_PHY_RX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem766 = {"MONI_TCPPRX_PHY_TX_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem767 = {"MONI_TCPPRX_PHY_DISP_TYPE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem768 = {"MONI_TCPPRX_PHY_DISP_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem769 = {"MONI_TCPPRX_PHY_DISP_LEN", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem770 = {"MONI_TCPPRX_PHY_IP_SRC", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem771 = {"MONI_TCPPRX_PHY_IP_SRC_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem772 = {"MONI_TCPPRX_PHY_IP_DST", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem773 = {"MONI_TCPPRX_PHY_IP_DST_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem774 = {"MONI_TCPPRX_PHY_PORT_SRC_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem775 = {"MONI_TCPPRX_PHY_PORT_SRC_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem776 = {"MONI_TCPPRX_PHY_PORT_DST_FROM", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem777 = {"MONI_TCPPRX_PHY_PORT_DST_TO", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The main subnet and VLAN switches. These items are not rows of any section.
const CnfItemDef kItem778 = {"SNETVLAN_ENABLE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem779 = {"SVLN_MAIN_VLAN_ID", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem780 = {"SVLN_MAIN_VLAN_PRIO", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem781 = {"SVLN_MAIN_VLAN_EN", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem782 = {"SVLN_MAIN_PRXARP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem783 = {"SVLN_MAIN_MNG", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The VLAN table row. VLAN_ID and VLAN_PRIO are its section keys, and the VLAN_ID default is "1".
const CnfItemDef kItem788 = {"VLAN_ID", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem789 = {"VLAN_PRIO", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem790 = {"VLAN_PRXARP", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem791 = {"VLAN_MNG", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The VLAN IP range row ties an address range to a VLAN_ID. The MRNG items below hold the same
// kind of row for the main interface, without the VLAN.
const CnfItemDef kItem792 = {"VRNG_VLAN_ID", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem793 = {"VRNG_IP_ADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem794 = {"VRNG_IP_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem795 = {"VRNG_ITACT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem796 = {"VRNG_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem797 = {"MRNG_IP_ADDR", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem798 = {"MRNG_IP_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem799 = {"MRNG_ITACT", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem800 = {"MRNG_NOTE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
// The SLIP addresses are full IPv4 values. Only the peer mask has a range, 1 to 32.
const CnfItemDef kItem801 = {"SLIP_LOCAL_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "SLIP - local IP address"};
const CnfItemDef kItem802 = {"SLIP_PEER_IP", "", "", &ParTypeTable[PT_IPV4], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "SLIP - peer IP address"};
const CnfItemDef kItem803 = {"SLIP_PEER_IP_MASK", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, &kRange803, nullptr, nullptr, "SLIP - peer IP mask"};
// The 3964(R) settings. In the byte items, REPNR (0x07), SECURITY (0x20), BBR_HACK (0x40) and
// PRIORITY (0x80) do not overlap, while the 16-bit items LMODE and BC use bits 15 and 0.
const CnfItemDef kItem804 = {"COM_3964_TIMW", "", "ms", &ParTypeTable[PT_BITS16], 0x1fff, 0x00, 0, 0, &kRange804, nullptr, nullptr, "3964(R) - acknowledgement timeout"};
const CnfItemDef kItem805 = {"COM_3964_REPNR", "", "", &ParTypeTable[PT_BITS8], 0x0007, 0x00, 0, 0, &kRange805, nullptr, nullptr, "3964(R) - connection request repeats"};
const CnfItemDef kItem806 = {"COM_3964_LMODE", "", "", &ParTypeTable[PT_BITS16], 0x8000, 0x0f, 0, 0, nullptr, kMasterSlave, nullptr, "3964(R) - link mode"};
const CnfItemDef kItem807 = {"COM_3964_SECURITY", "", "", &ParTypeTable[PT_BITS8], 0x0020, 0x05, 0, 0, nullptr, kOffOn, nullptr, "3964(R) - security (BCC)"};
const CnfItemDef kItem808 = {"COM_3964_BBR_HACK", "", "", &ParTypeTable[PT_BITS8], 0x0040, 0x06, 0, 0, nullptr, kOffOn, nullptr, "3964(R) - BBR hack"};
const CnfItemDef kItem809 = {"COM_3964_PRIORITY", "", "", &ParTypeTable[PT_BITS8], 0x0080, 0x07, 0, 0, nullptr, kValues809, nullptr, "3964(R) - priority"};
const CnfItemDef kItem810 = {"COM_3964_ADDRMASK", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange810, nullptr, nullptr, "3964(R) - address mask"};
const CnfItemDef kItem811 = {"COM_3964_ADDROFFSET", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange811, nullptr, nullptr, "3964(R) - address offset"};
const CnfItemDef kItem812 = {"COM_3964_ADDRTYPE", "", "", &ParTypeTable[PT_BITS8], 0x0003, 0x00, 0, 0, nullptr, kValues812, nullptr, "3964(R) - address type"};
const CnfItemDef kItem813 = {"COM_3964_BC", "", "", &ParTypeTable[PT_BITS16], 0x0001, 0x00, 0, 0, nullptr, kOffOn, nullptr, "3964(R) - broadcasts"};
const CnfItemDef kItem815 = {"COM_3964_BCADDR", "", "", &ParTypeTable[PT_U16], 0x0000, 0x00, 0, 0, &kRange815, nullptr, nullptr, "3964(R) - broadcast address"};
// The service WiFi SSID and pass phrase are plain strings. Only the mode has a rule list.
const CnfItemDef kItem816 = {"SVCWIFI_SSID", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Service WiFi SSID"};
const CnfItemDef kItem817 = {"SVCWIFI_MODE", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, ParRuleRefs_817, ""};
const CnfItemDef kItem818 = {"SVCWIFI_CHANNEL", "", "", &ParTypeTable[PT_U8_B], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, ""};
const CnfItemDef kItem819 = {"SVCWIFI_PASSPHRASE", "", "", &ParTypeTable[PT_STRING], 0x0000, 0x00, 0, 0, nullptr, nullptr, nullptr, "Service WiFi pass phrase"};
// The empty definition that sits at id 0. Cnf_item_id_by_key starts at id 1, so this entry is
// never matched, and 0 is left free to mean not found.
const CnfItemDef kItem0 = {"", "", "", &ParTypeTable[PT_NONE], 0, 0, 0, 0, nullptr, nullptr, nullptr, ""};

// A member list ends at an all-zero entry. Groups without members point at this list, which holds
// only that terminator.
const CnfGroupMember_S kNoMembers[] = {{0, 0, 0}};
// The first number of each member matches an item id: 312 is ETHPROT_TCP_DCLOSE_MAX and 308 is
// ETHPROT_TS_TCPCN_MAX. The second number is 1 only for 312.
const CnfGroupMember_S kMembers27[] = {{312, 1, 0}, {308, 0, 0}, {0, 0, 0}};
// The Modbus TCP members include ETHPROT_TCPMOD_FORCEMYTI (309), ETHPROT_TIMEOUT (298),
// COM_PROT_BC (59) and COM_PROT_BCADDR (80). The second number is 1 for 298 and 59.
const CnfGroupMember_S kMembers37[] = {{309, 0, 0}, {298, 1, 0}, {62, 0, 0}, {312, 0, 0}, {59, 1, 0}, {80, 0, 0}, {306, 0, 0}, {311, 0, 0}, {0, 0, 0}};
// A group holds a member list, a zero, and a description. The number in kGroupN is its position
// after kGroup0 in CnfItemTable.
const CnfGroupDef kGroup0 = {kNoMembers, 0, "\"Null\" configuration group"};
const CnfGroupDef kGroup1 = {kNoMembers, 0, "Conf. authorization group"};
const CnfGroupDef kGroup3 = {kNoMembers, 0, "Product configuration group"};
const CnfGroupDef kGroup4 = {kNoMembers, 0, "Main configuration group"};
const CnfGroupDef kGroup5 = {kNoMembers, 0, "Main configuration group for \"kxlp\" application"};
const CnfGroupDef kGroup6 = {kNoMembers, 0, "Main configuration group for \"kxsp1\" application"};
const CnfGroupDef kGroup8 = {kNoMembers, 0, "Main configuration group for \"kxsp2\" application"};
const CnfGroupDef kGroup9 = {kNoMembers, 0, "Conf.group for \"COM\" protocol None"};
const CnfGroupDef kGroup10 = {kNoMembers, 0, "Conf.group for \"COM\" protocol Modbus"};
const CnfGroupDef kGroup11 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: transl.table (8-bit dev.addr) - manual port"};
const CnfGroupDef kGroup12 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: transl.table (8-bit dev.addr) - standard port"};
const CnfGroupDef kGroup13 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: transl.table (8-bit dev.addr - interval)"};
const CnfGroupDef kGroup14 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: translate by BASE_ADDR/MASK"};
const CnfGroupDef kGroup15 = {kNoMembers, 0, "Watched values configuration group for \"kxadm\" application"};
const CnfGroupDef kGroup16 = {kNoMembers, 0, "Common configuration group"};
const CnfGroupDef kGroup17 = {kNoMembers, 0, "DHCP client configuration group - obtained parameters"};
const CnfGroupDef kGroup18 = {kNoMembers, 0, "DHCP server configuration group"};
const CnfGroupDef kGroup19 = {kNoMembers, 0, "Conf.group for \"COM\" protocol Async Link"};
const CnfGroupDef kGroup20 = {kNoMembers, 0, "Conf.group for \"COM\" protocol DF1"};
const CnfGroupDef kGroup21 = {kNoMembers, 0, "Conf.group for \"COM\" protocol DNP3"};
const CnfGroupDef kGroup22 = {kNoMembers, 0, "Conf.group for \"COM\" protocol COMLI"};
const CnfGroupDef kGroup23 = {kNoMembers, 0, "Conf.group for \"COM\" protocol UNI"};
const CnfGroupDef kGroup24 = {kNoMembers, 0, "Conf.group for \"COM\" protocol IEC101"};
const CnfGroupDef kGroup25 = {kNoMembers, 0, "Conf.group for \"COM\" protocol PROFIBUS"};
const CnfGroupDef kGroup26 = {kNoMembers, 0, "Ethernet protocols table of parameters"};
// One of only two groups with members.
const CnfGroupDef kGroup27 = {kMembers27, 0, "Ethernet TerminalServer parameters"};
const CnfGroupDef kGroup28 = {kNoMembers, 0, "Conf.group for \"COM\" protocol MELSEC C24"};
const CnfGroupDef kGroup29 = {kNoMembers, 0, "Conf.group for \"COM\" protocol RP570"};
const CnfGroupDef kGroup30 = {kNoMembers, 0, "Conf.group for \"COM\" protocol Cactus"};
const CnfGroupDef kGroup31 = {kNoMembers, 0, "Conf.group for IP routing: route table"};
const CnfGroupDef kGroup32 = {kNoMembers, 0, "Conf.group for DHCP server: fix entries table"};
const CnfGroupDef kGroup33 = {kNoMembers, 0, "Conf.group for DHCP server: show obtain leases table"};
const CnfGroupDef kGroup34 = {kNoMembers, 0, "Conf.group for NTP server: IP address table"};
const CnfGroupDef kGroup35 = {kNoMembers, 0, "Conf.group for Graphs: IP address table"};
const CnfGroupDef kGroup36 = {kNoMembers, 0, "Conf.group for firewall: firewall table"};
// The other group with members.
const CnfGroupDef kGroup37 = {kMembers37, 0, "TCP Modbus parameters"};
const CnfGroupDef kGroup38 = {kNoMembers, 0, "Conf.group for \"COM\" protocol ITT Flygt"};
const CnfGroupDef kGroup39 = {kNoMembers, 0, "TCP Proxy parameters"};
const CnfGroupDef kGroup40 = {kNoMembers, 0, "Conf.group for IP address and IP ports for TCP Proxy"};
const CnfGroupDef kGroup41 = {kNoMembers, 0, "Conf.group for Subnets+VLAN - main parameters"};
const CnfGroupDef kGroup42 = {kNoMembers, 0, "Conf.group for Subnets+VLAN: VLAN table"};
const CnfGroupDef kGroup43 = {kNoMembers, 0, "Conf.group for Subnets+VLAN: VLAN IP ranges"};
const CnfGroupDef kGroup44 = {kNoMembers, 0, "Conf.group for Subnets+VLAN: ETH0 IP ranges"};
// Groups 45, 46 and 47 repeat the descriptions of groups 6, 8 and 26. The EthProt_v1 section
// header points at 47, and the plain EthProt section at 26.
const CnfGroupDef kGroup45 = {kNoMembers, 0, "Main configuration group for \"kxsp1\" application"};
const CnfGroupDef kGroup46 = {kNoMembers, 0, "Main configuration group for \"kxsp2\" application"};
const CnfGroupDef kGroup47 = {kNoMembers, 0, "Ethernet protocols table of parameters"};
const CnfGroupDef kGroup48 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: transl.table (16-bit dev.addr) - manual port"};
const CnfGroupDef kGroup49 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: transl.table (16-bit dev.addr) - standard port"};
const CnfGroupDef kGroup50 = {kNoMembers, 0, "Conf.group for \"COM\" protocols: transl.table (16-bit dev.addr - interval)"};
const CnfGroupDef kGroup51 = {kNoMembers, 0, "Configuration group for radio channel encryption"};
const CnfGroupDef kGroup52 = {kNoMembers, 0, "Conf.group for monitoring system"};
const CnfGroupDef kGroup53 = {kNoMembers, 0, "Conf.group for monitoring system"};
const CnfGroupDef kGroup55 = {kNoMembers, 0, "Dynamic configuration group - system"};
const CnfGroupDef kGroup56 = {kNoMembers, 0, "Common configuration group"};
const CnfGroupDef kGroup57 = {kNoMembers, 0, "Conf. authorization group"};
const CnfGroupDef kGroup58 = {kNoMembers, 0, "Product configuration group"};
const CnfGroupDef kGroup59 = {kNoMembers, 0, "Main configuration group for \"kxlp\" application"};
const CnfGroupDef kGroup60 = {kNoMembers, 0, "Common configuration group"};
// Four groups with the same description and no members.
const CnfGroupDef kGroup61 = {kNoMembers, 0, "Set of defaults for web"};
const CnfGroupDef kGroup62 = {kNoMembers, 0, "Set of defaults for web"};
const CnfGroupDef kGroup63 = {kNoMembers, 0, "Set of defaults for web"};
const CnfGroupDef kGroup64 = {kNoMembers, 0, "Set of defaults for web"};
// Groups 81 to 83 are the ones the Routing_v1, IprDmux and IprDmuxAr section headers name.
const CnfGroupDef kGroup81 = {kNoMembers, 0, "Conf.group for IP routing: route table"};
const CnfGroupDef kGroup82 = {kNoMembers, 0, "Conf.group for IP routing: demultiplexers table"};
const CnfGroupDef kGroup83 = {kNoMembers, 0, "Conf.group for IP routing: demultiplexer - alternative paths table"};
const CnfGroupDef kGroup84 = {kNoMembers, 0, "Main configuration group"};
const CnfGroupDef kGroup85 = {kNoMembers, 0, "Watched values configuration group for \"kxadm\" application"};
const CnfGroupDef kGroup86 = {kNoMembers, 0, "Conf.group for \"COM\" protocol Slip"};
const CnfGroupDef kGroup87 = {kNoMembers, 0, "Conf.group for \"COM\" protocol Siemens 3964(R)"};

} // namespace

// The index of each slot is its id: kItemN sits at slot N, and unused numbers keep an empty
// CnfTableSlot() so later ids do not shift. After kItem819 one empty slot comes before kGroup0.
// Missing group numbers (2, 7, 54, 65 to 80) are also empty slots, so Cnf_group_def can add a
// group number to KX_CNF_GROUP_FIRST. Inserting or dropping a line moves every id after it.
const CnfTableSlot CnfItemTable[KX_CNF_TABLE_SIZE] = {
    &kItem0,
    &kItem1,
    &kItem2,
    &kItem3,
    &kItem4,
    &kItem5,
    &kItem6,
    CnfTableSlot(),
    &kItem8,
    &kItem9,
    &kItem10,
    &kItem11,
    &kItem12,
    CnfTableSlot(),
    &kItem14,
    CnfTableSlot(),
    &kItem16,
    &kItem17,
    &kItem18,
    &kItem19,
    &kItem20,
    &kItem21,
    &kItem22,
    &kItem23,
    &kItem24,
    &kItem25,
    &kItem26,
    &kItem27,
    &kItem28,
    &kItem29,
    &kItem30,
    &kItem31,
    &kItem32,
    &kItem33,
    &kItem34,
    &kItem35,
    &kItem36,
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem39,
    &kItem40,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem50,
    &kItem51,
    &kItem52,
    &kItem53,
    &kItem54,
    &kItem55,
    &kItem56,
    &kItem57,
    &kItem58,
    &kItem59,
    &kItem60,
    &kItem61,
    &kItem62,
    &kItem63,
    &kItem64,
    &kItem65,
    &kItem66,
    &kItem67,
    &kItem68,
    &kItem69,
    &kItem70,
    &kItem71,
    &kItem72,
    &kItem73,
    CnfTableSlot(),
    &kItem75,
    &kItem76,
    &kItem77,
    CnfTableSlot(),
    &kItem79,
    &kItem80,
    &kItem81,
    &kItem82,
    &kItem83,
    &kItem84,
    CnfTableSlot(),
    &kItem86,
    &kItem87,
    &kItem88,
    &kItem89,
    &kItem90,
    &kItem91,
    CnfTableSlot(),
    &kItem93,
    &kItem94,
    &kItem95,
    &kItem96,
    &kItem97,
    &kItem98,
    &kItem99,
    &kItem100,
    &kItem101,
    &kItem102,
    &kItem103,
    &kItem104,
    &kItem105,
    &kItem106,
    &kItem107,
    &kItem108,
    &kItem109,
    &kItem110,
    &kItem111,
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem114,
    &kItem115,
    &kItem116,
    &kItem117,
    &kItem118,
    &kItem119,
    &kItem120,
    &kItem121,
    &kItem122,
    &kItem123,
    &kItem124,
    &kItem125,
    &kItem126,
    &kItem127,
    &kItem128,
    &kItem129,
    &kItem130,
    &kItem131,
    &kItem132,
    &kItem133,
    &kItem134,
    &kItem135,
    &kItem136,
    &kItem137,
    &kItem138,
    &kItem139,
    &kItem140,
    &kItem141,
    &kItem142,
    &kItem143,
    &kItem144,
    &kItem145,
    &kItem146,
    &kItem147,
    &kItem148,
    &kItem149,
    &kItem150,
    &kItem151,
    &kItem152,
    &kItem153,
    &kItem154,
    &kItem155,
    &kItem156,
    &kItem157,
    &kItem158,
    &kItem159,
    &kItem160,
    &kItem161,
    &kItem162,
    &kItem163,
    &kItem164,
    &kItem165,
    &kItem166,
    &kItem167,
    &kItem168,
    CnfTableSlot(),
    &kItem170,
    &kItem171,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem179,
    &kItem180,
    &kItem181,
    &kItem182,
    &kItem183,
    &kItem184,
    &kItem185,
    &kItem186,
    &kItem187,
    &kItem188,
    &kItem189,
    CnfTableSlot(),
    &kItem191,
    &kItem192,
    &kItem193,
    CnfTableSlot(),
    &kItem195,
    &kItem196,
    &kItem197,
    &kItem198,
    &kItem199,
    &kItem200,
    &kItem201,
    &kItem202,
    &kItem203,
    &kItem204,
    &kItem205,
    &kItem206,
    &kItem207,
    &kItem208,
    &kItem209,
    &kItem210,
    &kItem211,
    &kItem212,
    &kItem213,
    &kItem214,
    &kItem215,
    &kItem216,
    &kItem217,
    &kItem218,
    &kItem219,
    &kItem220,
    &kItem221,
    &kItem222,
    &kItem223,
    &kItem224,
    &kItem225,
    &kItem226,
    &kItem227,
    &kItem228,
    &kItem229,
    &kItem230,
    &kItem231,
    &kItem232,
    CnfTableSlot(),
    &kItem234,
    &kItem235,
    &kItem236,
    &kItem237,
    &kItem238,
    &kItem239,
    &kItem240,
    &kItem241,
    &kItem242,
    &kItem243,
    CnfTableSlot(),
    &kItem245,
    &kItem246,
    &kItem247,
    &kItem248,
    CnfTableSlot(),
    &kItem250,
    &kItem251,
    &kItem252,
    &kItem253,
    &kItem254,
    &kItem255,
    CnfTableSlot(),
    &kItem257,
    &kItem258,
    &kItem259,
    &kItem260,
    &kItem261,
    &kItem262,
    &kItem263,
    &kItem264,
    &kItem265,
    &kItem266,
    &kItem267,
    &kItem268,
    &kItem269,
    &kItem270,
    &kItem271,
    &kItem272,
    &kItem273,
    &kItem274,
    &kItem275,
    &kItem276,
    &kItem277,
    &kItem278,
    &kItem279,
    &kItem280,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem284,
    &kItem285,
    &kItem286,
    &kItem287,
    &kItem288,
    &kItem289,
    &kItem290,
    &kItem291,
    &kItem292,
    &kItem293,
    &kItem294,
    &kItem295,
    &kItem296,
    &kItem297,
    &kItem298,
    &kItem299,
    CnfTableSlot(),
    &kItem301,
    &kItem302,
    &kItem303,
    &kItem304,
    &kItem305,
    &kItem306,
    &kItem307,
    &kItem308,
    &kItem309,
    &kItem310,
    &kItem311,
    &kItem312,
    &kItem313,
    &kItem314,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem351,
    &kItem352,
    &kItem353,
    &kItem354,
    &kItem355,
    &kItem356,
    &kItem357,
    &kItem358,
    &kItem359,
    &kItem360,
    &kItem361,
    &kItem362,
    &kItem363,
    &kItem364,
    &kItem365,
    &kItem366,
    &kItem367,
    &kItem368,
    &kItem369,
    &kItem370,
    &kItem371,
    &kItem372,
    &kItem373,
    &kItem374,
    &kItem375,
    &kItem376,
    &kItem377,
    CnfTableSlot(),
    &kItem379,
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem382,
    &kItem383,
    &kItem384,
    &kItem385,
    &kItem386,
    &kItem387,
    &kItem388,
    &kItem389,
    &kItem390,
    &kItem391,
    &kItem392,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem401,
    &kItem402,
    &kItem403,
    &kItem404,
    &kItem405,
    &kItem406,
    &kItem407,
    &kItem408,
    &kItem409,
    &kItem410,
    &kItem411,
    &kItem412,
    &kItem413,
    &kItem414,
    &kItem415,
    &kItem416,
    &kItem417,
    &kItem418,
    &kItem419,
    &kItem420,
    &kItem421,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem431,
    &kItem432,
    &kItem433,
    &kItem434,
    &kItem435,
    &kItem436,
    &kItem437,
    &kItem438,
    &kItem439,
    &kItem440,
    &kItem441,
    &kItem442,
    &kItem443,
    &kItem444,
    &kItem445,
    &kItem446,
    &kItem447,
    &kItem448,
    &kItem449,
    &kItem450,
    &kItem451,
    &kItem452,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem461,
    &kItem462,
    &kItem463,
    &kItem464,
    &kItem465,
    &kItem466,
    &kItem467,
    &kItem468,
    &kItem469,
    &kItem470,
    &kItem471,
    &kItem472,
    &kItem473,
    CnfTableSlot(),
    &kItem475,
    &kItem476,
    &kItem477,
    &kItem478,
    &kItem479,
    CnfTableSlot(),
    &kItem481,
    &kItem482,
    &kItem483,
    &kItem484,
    &kItem485,
    &kItem486,
    &kItem487,
    &kItem488,
    &kItem489,
    &kItem490,
    &kItem491,
    &kItem492,
    &kItem493,
    CnfTableSlot(),
    &kItem495,
    &kItem496,
    &kItem497,
    &kItem498,
    &kItem499,
    CnfTableSlot(),
    &kItem501,
    &kItem502,
    &kItem503,
    &kItem504,
    &kItem505,
    &kItem506,
    &kItem507,
    &kItem508,
    &kItem509,
    &kItem510,
    &kItem511,
    &kItem512,
    &kItem513,
    CnfTableSlot(),
    &kItem515,
    &kItem516,
    &kItem517,
    &kItem518,
    &kItem519,
    CnfTableSlot(),
    &kItem521,
    &kItem522,
    &kItem523,
    &kItem524,
    &kItem525,
    &kItem526,
    &kItem527,
    &kItem528,
    &kItem529,
    &kItem530,
    &kItem531,
    &kItem532,
    &kItem533,
    CnfTableSlot(),
    &kItem535,
    &kItem536,
    &kItem537,
    &kItem538,
    &kItem539,
    CnfTableSlot(),
    &kItem541,
    &kItem542,
    &kItem543,
    &kItem544,
    &kItem545,
    &kItem546,
    &kItem547,
    &kItem548,
    &kItem549,
    &kItem550,
    &kItem551,
    &kItem552,
    &kItem553,
    CnfTableSlot(),
    &kItem555,
    &kItem556,
    &kItem557,
    &kItem558,
    &kItem559,
    CnfTableSlot(),
    &kItem561,
    &kItem562,
    &kItem563,
    &kItem564,
    &kItem565,
    &kItem566,
    &kItem567,
    &kItem568,
    &kItem569,
    &kItem570,
    &kItem571,
    &kItem572,
    &kItem573,
    CnfTableSlot(),
    &kItem575,
    &kItem576,
    &kItem577,
    &kItem578,
    &kItem579,
    CnfTableSlot(),
    &kItem581,
    &kItem582,
    &kItem583,
    &kItem584,
    &kItem585,
    &kItem586,
    &kItem587,
    &kItem588,
    &kItem589,
    &kItem590,
    &kItem591,
    &kItem592,
    &kItem593,
    CnfTableSlot(),
    &kItem595,
    &kItem596,
    &kItem597,
    &kItem598,
    &kItem599,
    CnfTableSlot(),
    &kItem601,
    &kItem602,
    &kItem603,
    &kItem604,
    &kItem605,
    &kItem606,
    &kItem607,
    &kItem608,
    &kItem609,
    &kItem610,
    &kItem611,
    &kItem612,
    &kItem613,
    CnfTableSlot(),
    &kItem615,
    &kItem616,
    &kItem617,
    &kItem618,
    &kItem619,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem631,
    &kItem632,
    &kItem633,
    &kItem634,
    &kItem635,
    &kItem636,
    &kItem637,
    &kItem638,
    &kItem639,
    &kItem640,
    &kItem641,
    &kItem642,
    &kItem643,
    &kItem644,
    &kItem645,
    &kItem646,
    &kItem647,
    &kItem648,
    &kItem649,
    &kItem650,
    &kItem651,
    &kItem652,
    &kItem653,
    &kItem654,
    &kItem655,
    &kItem656,
    &kItem657,
    &kItem658,
    &kItem659,
    &kItem660,
    &kItem661,
    &kItem662,
    &kItem663,
    &kItem664,
    &kItem665,
    &kItem666,
    &kItem667,
    &kItem668,
    &kItem669,
    &kItem670,
    &kItem671,
    &kItem672,
    &kItem673,
    &kItem674,
    &kItem675,
    &kItem676,
    &kItem677,
    &kItem678,
    &kItem679,
    CnfTableSlot(),
    &kItem681,
    &kItem682,
    &kItem683,
    &kItem684,
    &kItem685,
    &kItem686,
    &kItem687,
    &kItem688,
    &kItem689,
    &kItem690,
    &kItem691,
    &kItem692,
    &kItem693,
    &kItem694,
    CnfTableSlot(),
    &kItem696,
    &kItem697,
    &kItem698,
    &kItem699,
    &kItem700,
    &kItem701,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem711,
    &kItem712,
    &kItem713,
    &kItem714,
    &kItem715,
    &kItem716,
    &kItem717,
    CnfTableSlot(),
    &kItem719,
    &kItem720,
    &kItem721,
    &kItem722,
    &kItem723,
    &kItem724,
    &kItem725,
    &kItem726,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem731,
    &kItem732,
    &kItem733,
    CnfTableSlot(),
    &kItem735,
    &kItem736,
    &kItem737,
    &kItem738,
    &kItem739,
    &kItem740,
    &kItem741,
    &kItem742,
    &kItem743,
    &kItem744,
    &kItem745,
    &kItem746,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem751,
    &kItem752,
    &kItem753,
    &kItem754,
    &kItem755,
    &kItem756,
    &kItem757,
    &kItem758,
    &kItem759,
    &kItem760,
    &kItem761,
    &kItem762,
    &kItem763,
    CnfTableSlot(),
    &kItem765,
    &kItem766,
    &kItem767,
    &kItem768,
    &kItem769,
    &kItem770,
    &kItem771,
    &kItem772,
    &kItem773,
    &kItem774,
    &kItem775,
    &kItem776,
    &kItem777,
    &kItem778,
    &kItem779,
    &kItem780,
    &kItem781,
    &kItem782,
    &kItem783,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kItem788,
    &kItem789,
    &kItem790,
    &kItem791,
    &kItem792,
    &kItem793,
    &kItem794,
    &kItem795,
    &kItem796,
    &kItem797,
    &kItem798,
    &kItem799,
    &kItem800,
    &kItem801,
    &kItem802,
    &kItem803,
    &kItem804,
    &kItem805,
    &kItem806,
    &kItem807,
    &kItem808,
    &kItem809,
    &kItem810,
    &kItem811,
    &kItem812,
    &kItem813,
    CnfTableSlot(),
    &kItem815,
    &kItem816,
    &kItem817,
    &kItem818,
    &kItem819,
    CnfTableSlot(),
    &kGroup0,
    &kGroup1,
    CnfTableSlot(),
    &kGroup3,
    &kGroup4,
    &kGroup5,
    &kGroup6,
    CnfTableSlot(),
    &kGroup8,
    &kGroup9,
    &kGroup10,
    &kGroup11,
    &kGroup12,
    &kGroup13,
    &kGroup14,
    &kGroup15,
    &kGroup16,
    &kGroup17,
    &kGroup18,
    &kGroup19,
    &kGroup20,
    &kGroup21,
    &kGroup22,
    &kGroup23,
    &kGroup24,
    &kGroup25,
    &kGroup26,
    &kGroup27,
    &kGroup28,
    &kGroup29,
    &kGroup30,
    &kGroup31,
    &kGroup32,
    &kGroup33,
    &kGroup34,
    &kGroup35,
    &kGroup36,
    &kGroup37,
    &kGroup38,
    &kGroup39,
    &kGroup40,
    &kGroup41,
    &kGroup42,
    &kGroup43,
    &kGroup44,
    &kGroup45,
    &kGroup46,
    &kGroup47,
    &kGroup48,
    &kGroup49,
    &kGroup50,
    &kGroup51,
    &kGroup52,
    &kGroup53,
    CnfTableSlot(),
    &kGroup55,
    &kGroup56,
    &kGroup57,
    &kGroup58,
    &kGroup59,
    &kGroup60,
    &kGroup61,
    &kGroup62,
    &kGroup63,
    &kGroup64,
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    CnfTableSlot(),
    &kGroup81,
    &kGroup82,
    &kGroup83,
    &kGroup84,
    &kGroup85,
    &kGroup86,
    &kGroup87,
    CnfTableSlot(),
};

// ---------------------------------------------------------------- table sections

namespace {

// A default list ends at an entry with id 0 and null text.
#define END_DEF {0, nullptr}
// Header ids put 0x8000 above a group number. 0x801F leaves 0x1F, which is 31, the route-table
// group. Every header list ends in 0x8000, whose low part 0 is the null group.
const uint16_t kHdrRouting[] = {0x801F, 0x8000};
// Key lists hold item ids and end at 0.
const uint16_t kKeyRouting[] = {CNF_ID_IPROUT_DSTMASK, CNF_ID_IPROUT_NHDEV, 0};
const CnfSectionDefault_S kDefRouting[] = {
    {CNF_ID_IPROUT_DONTOPT, "0"}, {CNF_ID_IPROUT_ITACT, "1"}, {CNF_ID_IPROUT_NOTE, ""},
    {CNF_ID_IPROUT_DSTADDR, "0.0.0.0"}, {CNF_ID_IPROUT_DSTMASK, "32"}, {CNF_ID_IPROUT_NHADDR, "0.0.0.0"},
    {CNF_ID_IPROUT_NHDEV, "0"}, END_DEF};
// 0x800B to 0x800D are groups 11 to 13, the 8-bit translation tables (manual port, standard port,
// interval).
const uint16_t kHdrComProt[] = {0x800B, 0x800C, 0x800D, 0x8000};
const uint16_t kKeyComProt[] = {CNF_ID_COMTT_DADDR_INT, CNF_ID_COMTT_DADDR_8, CNF_ID_COMTT_PORTMAN, CNF_ID_COMTT_PORTSTD, 0};
// COMTT_PORTSTD defaults to "3", which kPortStd names COM1. COMTT_ITACT defaults to "1", which
// kOffOn calls On.
const CnfSectionDefault_S kDefComProt[] = {
    {CNF_ID_COMTT_DADDR_INT, "1"}, {CNF_ID_COMTT_DADDR_8, "1"}, {CNF_ID_COMTT_IPADDR, "0.0.0.0"},
    {CNF_ID_COMTT_IP_INT, "0"}, {CNF_ID_COMTT_ITACT, "1"}, {CNF_ID_COMTT_NOTE, ""},
    {CNF_ID_COMTT_PORTMAN, "0"}, {CNF_ID_COMTT_PORTSTD, "3"}, END_DEF};
// 0x8030 to 0x8032 are groups 48 to 50, the 16-bit translation tables. The keys and defaults use
// DADDR_16 in place of DADDR_8.
const uint16_t kHdrComProt16[] = {0x8030, 0x8031, 0x8032, 0x8000};
const uint16_t kKeyComProt16[] = {CNF_ID_COMTT_DADDR_INT, CNF_ID_COMTT_DADDR_16, CNF_ID_COMTT_PORTMAN, CNF_ID_COMTT_PORTSTD, 0};
const CnfSectionDefault_S kDefComProt16[] = {
    {CNF_ID_COMTT_DADDR_INT, "1"}, {CNF_ID_COMTT_DADDR_16, "1"}, {CNF_ID_COMTT_IPADDR, "0.0.0.0"},
    {CNF_ID_COMTT_IP_INT, "0"}, {CNF_ID_COMTT_ITACT, "1"}, {CNF_ID_COMTT_NOTE, ""},
    {CNF_ID_COMTT_PORTMAN, "0"}, {CNF_ID_COMTT_PORTSTD, "3"}, END_DEF};
// The reserve rows share these empty lists: a header list holding only 0x8000, no keys and no
// defaults.
const uint16_t kHdrNone[] = {0x8000};
const uint16_t kKeyNone[] = {0};
const CnfSectionDefault_S kDefNone[] = {END_DEF};
// 0x8021 is group 33, the leases table. The row has no keys and no defaults of its own.
const uint16_t kHdrLeases[] = {0x8021, 0x8000};
// 0x8020 is group 32, the DHCP fix entries.
const uint16_t kHdrFix[] = {0x8020, 0x8000};
const CnfSectionDefault_S kDefFix[] = {{CNF_ID_DHCPT_IP, "0.0.0.0"}, {CNF_ID_DHCPT_MAC, "00:00:00:00:00:00"}, END_DEF};
// 0x8022 is group 34 (NTP addresses) and 0x8023 below is group 35 (Graphs addresses). Each has a
// single IPv4 default.
const uint16_t kHdrNtps[] = {0x8022, 0x8000};
const CnfSectionDefault_S kDefNtps[] = {{CNF_ID_TIMET_NTPS_IP, "0.0.0.0"}, END_DEF};
const uint16_t kHdrGraphs[] = {0x8023, 0x8000};
const CnfSectionDefault_S kDefGraphs[] = {{CNF_ID_GRAPHST_REM_IP, "0.0.0.0"}, END_DEF};
// 0x8024 is group 36, the firewall table.
const uint16_t kHdrFirewall[] = {0x8024, 0x8000};
const uint16_t kKeyFirewall[] = {CNF_ID_FWALLT_ACTION, CNF_ID_FWALLT_CSTATE_EST, CNF_ID_FWALLT_CSTATE_NEW,
    CNF_ID_FWALLT_CSTATE_REL, CNF_ID_FWALLT_DEV_IN, CNF_ID_FWALLT_DEV_OUT, CNF_ID_FWALLT_DST_MASK,
    CNF_ID_FWALLT_DST_PORT, CNF_ID_FWALLT_DST_PORT_INT, CNF_ID_FWALLT_PROTO, CNF_ID_FWALLT_SRC_MASK,
    CNF_ID_FWALLT_SRC_PORT, CNF_ID_FWALLT_SRC_PORT_INT, 0};
// Both port interval fields default to "1" and the active flag to "1". Everything else defaults to
// zero, an empty note, or 0.0.0.0.
const CnfSectionDefault_S kDefFirewall[] = {
    {CNF_ID_FWALLT_ACTION, "0"}, {CNF_ID_FWALLT_CSTATE_EST, "0"}, {CNF_ID_FWALLT_CSTATE_NEW, "0"},
    {CNF_ID_FWALLT_CSTATE_REL, "0"}, {CNF_ID_FWALLT_DEV_IN, "0"}, {CNF_ID_FWALLT_DEV_OUT, "0"},
    {CNF_ID_FWALLT_DST_IP, "0.0.0.0"}, {CNF_ID_FWALLT_DST_MASK, "0"}, {CNF_ID_FWALLT_DST_PORT, "0"},
    {CNF_ID_FWALLT_DST_PORT_INT, "1"}, {CNF_ID_FWALLT_ITACT, "1"}, {CNF_ID_FWALLT_NOTE, ""},
    {CNF_ID_FWALLT_PROTO, "0"}, {CNF_ID_FWALLT_SRC_IP, "0.0.0.0"}, {CNF_ID_FWALLT_SRC_MASK, "0"},
    {CNF_ID_FWALLT_SRC_PORT, "0"}, {CNF_ID_FWALLT_SRC_PORT_INT, "1"}, END_DEF};
// 0x801A is group 26 and 0x802F is group 47. Both carry the description "Ethernet protocols table
// of parameters".
const uint16_t kHdrEthProt[] = {0x801A, 0x8000};
const uint16_t kHdrEthProtV1[] = {0x802F, 0x8000};
// The key list includes COM_PROT_TYPE, whose default "0" is None in both protocol type lists.
const uint16_t kKeyEthProt[] = {CNF_ID_COM_PROT_TYPE, CNF_ID_ETHPROT_DSTPORT, CNF_ID_ETHPROT_MYPORT,
    CNF_ID_ETHPROT_TIMEOUT, CNF_ID_ETHPROT_TYPE, 0};
// MYPORT "50001" falls inside kRange302 and TIMEOUT "120" inside kRange298.
const CnfSectionDefault_S kDefEthProt[] = {
    {CNF_ID_COM_PROT_TYPE, "0"}, {CNF_ID_ETHPROT_DSTIP, "0.0.0.0"}, {CNF_ID_ETHPROT_DSTPORT, "0"},
    {CNF_ID_ETHPROT_ENABLE, "0"}, {CNF_ID_ETHPROT_MYPORT, "50001"}, {CNF_ID_ETHPROT_TIMEOUT, "120"},
    {CNF_ID_ETHPROT_TYPE, "0"}, END_DEF};
// 0x8051 is group 81. The V1 routing defaults add IPROUT_ISDMUX "0" to the older routing set and
// keep the same key list.
const uint16_t kHdrRoutingV1[] = {0x8051, 0x8000};
const CnfSectionDefault_S kDefRoutingV1[] = {
    {CNF_ID_IPROUT_DONTOPT, "0"}, {CNF_ID_IPROUT_ISDMUX, "0"}, {CNF_ID_IPROUT_ITACT, "1"},
    {CNF_ID_IPROUT_NOTE, ""}, {CNF_ID_IPROUT_DSTADDR, "0.0.0.0"}, {CNF_ID_IPROUT_DSTMASK, "32"},
    {CNF_ID_IPROUT_NHADDR, "0.0.0.0"}, {CNF_ID_IPROUT_NHDEV, "0"}, END_DEF};
// 0x8052 is group 82 (demultiplexers) and 0x8053 below is group 83 (alternative paths).
const uint16_t kHdrDmux[] = {0x8052, 0x8000};
const uint16_t kKeyDmux[] = {CNF_ID_DMUX_PARS_RALT_HYST, 0};
const CnfSectionDefault_S kDefDmux[] = {
    {CNF_ID_DMUX_IP_ADDR, "0.0.0.0"}, {CNF_ID_DMUX_NAME, "new-name"}, {CNF_ID_DMUX_NOTE, ""},
    {CNF_ID_DMUX_PARS_RALT_HYST, "20"}, {CNF_ID_DMUX_SNPM_TRAP_EN, "0"}, END_DEF};
const uint16_t kHdrDmuxAr[] = {0x8053, 0x8000};
const uint16_t kKeyDmuxAr[] = {CNF_ID_DMUXAR_HP_CRIT_RSS, CNF_ID_DMUXAR_HP_LOWPRICHECK, CNF_ID_DMUXAR_HP_PERIOD,
    CNF_ID_DMUXAR_HP_SUCCRATE, CNF_ID_DMUXAR_PARS_SET, 0};
const CnfSectionDefault_S kDefDmuxAr[] = {
    {CNF_ID_DMUXAR_HP_CRIT_RSS, "255"}, {CNF_ID_DMUXAR_HP_LOWPRICHECK, "1"}, {CNF_ID_DMUXAR_HP_PERIOD, "60"},
    {CNF_ID_DMUXAR_HP_SUCCRATE, "1"}, {CNF_ID_DMUXAR_IP_ADDR, "0.0.0.0"}, {CNF_ID_DMUXAR_IP_NHADDR, "0.0.0.0"},
    {CNF_ID_DMUXAR_ITACT, "1"}, {CNF_ID_DMUXAR_NOTE, ""}, {CNF_ID_DMUXAR_PARS_SET, "1"}, END_DEF};
// 0x8028 is group 40, the addresses and ports for the TCP proxy.
const uint16_t kHdrTcpProxy[] = {0x8028, 0x8000};
const uint16_t kKeyTcpProxy[] = {CNF_ID_TP_PORT_1, CNF_ID_TP_PORT_2, 0};
const CnfSectionDefault_S kDefTcpProxy[] = {
    {CNF_ID_TP_ACTIVE, "1"}, {CNF_ID_TP_ADDR_1, "0.0.0.0"}, {CNF_ID_TP_ADDR_2, "0.0.0.0"},
    {CNF_ID_TP_DST_ACTIVE, "1"}, {CNF_ID_TP_NOTE, ""}, {CNF_ID_TP_PORT_1, "50100"},
    {CNF_ID_TP_PORT_2, "50105"}, {CNF_ID_TP_SRC_ACTIVE, "1"}, END_DEF};
// 0x802A is group 42 (VLAN table), 0x802C below is group 44 (ETH0 ranges), and 0x802B is group 43
// (VLAN ranges).
const uint16_t kHdrVlans[] = {0x802A, 0x8000};
const uint16_t kKeyVlans[] = {CNF_ID_VLAN_ID, CNF_ID_VLAN_PRIO, 0};
const CnfSectionDefault_S kDefVlans[] = {
    {CNF_ID_VLAN_ID, "1"}, {CNF_ID_VLAN_MNG, "0"}, {CNF_ID_VLAN_PRIO, "0"}, {CNF_ID_VLAN_PRXARP, "0"}, END_DEF};
const uint16_t kHdrMainRngs[] = {0x802C, 0x8000};
const uint16_t kKeyMainRngs[] = {CNF_ID_MRNG_IP_MASK, 0};
const CnfSectionDefault_S kDefMainRngs[] = {
    {CNF_ID_MRNG_IP_ADDR, "0.0.0.0"}, {CNF_ID_MRNG_IP_MASK, "32"}, {CNF_ID_MRNG_ITACT, "1"},
    {CNF_ID_MRNG_NOTE, ""}, END_DEF};
const uint16_t kHdrVlanRngs[] = {0x802B, 0x8000};
const uint16_t kKeyVlanRngs[] = {CNF_ID_VRNG_IP_MASK, CNF_ID_VRNG_VLAN_ID, 0};
const CnfSectionDefault_S kDefVlanRngs[] = {
    {CNF_ID_VRNG_IP_ADDR, "0.0.0.0"}, {CNF_ID_VRNG_IP_MASK, "32"}, {CNF_ID_VRNG_ITACT, "1"},
    {CNF_ID_VRNG_NOTE, ""}, {CNF_ID_VRNG_VLAN_ID, "1"}, END_DEF};
#undef END_DEF

} // namespace

// A row holds name, second name, headers, keys and defaults. Row order follows the kValues8
// values. The two V1 rows reuse the first name of their base row and differ in the second name. A
// final all-null row marks the end.
const CnfSectionDef CnfSectionTable[KX_CNF_SECTION_COUNT + 1] = {
    {"S_TABLE_ROUTING", "S_TABLE_ROUTING", kHdrRouting, kKeyRouting, kDefRouting},
    {"S_TABLE_COMPROT", "S_TABLE_COMPROT", kHdrComProt, kKeyComProt, kDefComProt},
    {"S_TABLE_COMPROT16", "S_TABLE_COMPROT16", kHdrComProt16, kKeyComProt16, kDefComProt16},
    {"S_TABLE_RESERVE_003", "S_TABLE_RESERVE_003", kHdrNone, kKeyNone, kDefNone},
    {"S_TABLE_RESERVE_004", "S_TABLE_RESERVE_004", kHdrNone, kKeyNone, kDefNone},
    {"S_TABLE_DHCPSLEASES", "S_TABLE_DHCPSLEASES", kHdrLeases, kKeyNone, kDefNone},
    {"S_TABLE_DHCPSFIX", "S_TABLE_DHCPSFIX", kHdrFix, kKeyNone, kDefFix},
    {"S_TABLE_NTPS_IPS", "S_TABLE_NTPS_IPS", kHdrNtps, kKeyNone, kDefNtps},
    {"S_TABLE_GRAPHS_IPS_REM", "S_TABLE_GRAPHS_IPS_REM", kHdrGraphs, kKeyNone, kDefGraphs},
    {"S_TABLE_FIREWALL", "S_TABLE_FIREWALL", kHdrFirewall, kKeyFirewall, kDefFirewall},
    {"S_TABLE_ETHPROT", "S_TABLE_ETHPROT", kHdrEthProt, kKeyEthProt, kDefEthProt},
    {"S_TABLE_ROUTING", "S_TABLE_ROUTING_V1", kHdrRoutingV1, kKeyRouting, kDefRoutingV1},
    {"S_TABLE_IPRDMUX", "S_TABLE_IPRDMUX", kHdrDmux, kKeyDmux, kDefDmux},
    {"S_TABLE_IPRDMUXAR", "S_TABLE_IPRDMUXAR", kHdrDmuxAr, kKeyDmuxAr, kDefDmuxAr},
    {"S_TABLE_TCPPROXY", "S_TABLE_TCPPROXY", kHdrTcpProxy, kKeyTcpProxy, kDefTcpProxy},
    {"S_TABLE_ETH_VLANS", "S_TABLE_ETH_VLANS", kHdrVlans, kKeyVlans, kDefVlans},
    {"S_TABLE_ETH_MAINIPRNGS", "S_TABLE_ETH_MAINIPRNGS", kHdrMainRngs, kKeyMainRngs, kDefMainRngs},
    {"S_TABLE_ETH_VLANIPRNGS", "S_TABLE_ETH_VLANIPRNGS", kHdrVlanRngs, kKeyVlanRngs, kDefVlanRngs},
    {"S_TABLE_ETHPROT", "S_TABLE_ETHPROT_V1", kHdrEthProtV1, kKeyEthProt, kDefEthProt},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- access

const CnfItemDef *Cnf_item_def(uint16_t id)
{
    // Ids above KX_CNF_ITEM_LAST give nullptr without reading the table. An id inside the range
    // may land on an empty slot.
    return id <= KX_CNF_ITEM_LAST ? CnfItemTable[id].item : nullptr;
}

const CnfGroupDef *Cnf_group_def(uint16_t headerIdOrNumber)
{
    // Clearing KX_CNF_GROUP_FLAG lets a caller pass either a section header id such as 0x801F or a
    // bare group number such as 31.
    uint16_t n = headerIdOrNumber & static_cast<uint16_t>(~KX_CNF_GROUP_FLAG);
    // Group n is read at KX_CNF_GROUP_FIRST + n, which depends on CnfItemTable keeping each
    // missing group as an empty slot.
    return n < KX_CNF_GROUP_COUNT ? CnfItemTable[KX_CNF_GROUP_FIRST + n].group : nullptr;
}

uint16_t Cnf_item_id_by_key(const char *key)
{
    // A linear scan from id 1 upward that skips empty slots and returns the first exact match.
    // Repeated keys therefore resolve to the lower id: "POWER_TFWU" gives 288, not 701. key must
    // point to a valid C string.
    for (uint16_t id = 1; id <= KX_CNF_ITEM_LAST; ++id) {
        const CnfItemDef *d = CnfItemTable[id].item;
        if (d && std::strcmp(d->key, key) == 0)
            return id;
    }
    // 0 means not found. Slot 0 holds the empty item, which no other use treats as a real id.
    return 0;
}
