// kxsp's start-up configuration: built-in defaults, the command line, the configuration
// store loaded from the -c and -p files, the suite's ports file, and the consistency checks.
#pragma once
#include <cstdint>

// Results of Main_cnf_init.
enum : int {
    CNF_OK = 0,
    CNF_ERR_NO_CHANNEL = -2,    // no channel option
    CNF_ERR_OPTION = -254,      // option error or failed check
    CNF_ERR_READ = -255,        // the configuration could not be read
};

// The whole start-up configuration, in order: defaults, first option pass, log target,
// store, main items and ports, channel items, second option pass, checks.
int Main_cnf_init(int argc, char **argv);

// Built-in defaults of the verbosities, the serial port tables, the channel configuration,
// the file names and the service ports.
void Set_defaults();
// Loads the store from the -c and then the -p file. 0, or CNF_ERR_READ after its message.
int Read_default_cnf();
// UDP port base, LAN address and mask, the partner applications' and the own service port.
// 0, or nonzero after its message.
int Read_main_cnf();
// Records the channel's configuration file names (only where still empty) and its device.
void Set_cnf_file_names();
// The channel's items from the store, the own UDP port, own id and broadcast counter. 0.
int Set_parameters_application();
// Copies the serial line part into serial port 0's settings.
void Set_scc_settings();
// Raises the idle time to the smallest one allowed for the bit rate (with a warning).
void Check_idle(uint16_t minIdle, const char *bitRateText);
// 0 when the application number fits the serial port number, else 1 after its message.
int Check_app_com();

// Leading one bits of a netmask (host order), at most 32.
uint8_t Mask_length(uint32_t mask);

// The bit-rate index and the smallest idle time of a "baud_rate" text; false for an unknown
// text (index 13 and idle 20 then).
bool Bit_rate_of_text(const char *text, uint32_t *index, uint16_t *minIdle);
