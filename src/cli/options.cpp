#include "cli/options.h"

#include <cstdio>

#include "boot/boot_slot.h"
#include "boot/setters.h"
#include "boot/show.h"
#include "boot/trial.h"
#include "cli/cli.h"
#include "cli/number.h"
#include "common/text.h"
#include "common/types.h"

namespace {

int act_help(const char*) {
    printf("Tarvex update version: %s\n", kToolVersion);
    print_help();
    return 0;
}

int act_version(const char*) {
    show_version_info();
    return 0;
}

int act_show(const char*) {
    show_uboot_info();  // it reports its own failures; the scan goes on regardless
    return 0;
}

int act_system(const char* arg) {
    return switch_system(camera_strtoul(arg));
}

int act_next_slot(const char* arg) {
    return set_next_slot(camera_strtoul(arg));
}

int act_commit(const char*) {
    return commit_boot_trial();
}

int act_status(const char*) {
    show_status();
    return 0;
}

// Stores a text argument through its setter, by way of a holder of N bytes, the size of
// the stored variable. A text that does not fit is refused rather than cut: a shortened
// boot command or serial number would be stored as if asked for.
template <size_t N>
int set_text(const char* arg, const char* option, int (*setter)(const char*)) {
    char holder[N];
    if (!text_copy(holder, arg)) {
        fprintf(stderr, "Error: --%s takes at most %zu characters\n", option, N - 1);
        return -1;
    }
    return setter(holder);
}

// The boot texts are held in 512 bytes, the serial number and the boot file in 32.
int act_sn(const char* arg) {
    return set_text<32>(arg, "sn", set_sn);
}
int act_cmdline(const char* arg) {
    return set_text<512>(arg, "cmdline", set_bootargs);
}
int act_bootargs(const char* arg) {
    return set_text<512>(arg, "bootargs", set_bootargs);
}
int act_bootcmd(const char* arg) {
    return set_text<512>(arg, "bootcmd", set_bootcmd);
}
int act_pri_file(const char* arg) {
    return set_text<32>(arg, "pri_file", set_bootfile);
}

// The "digit" options keep the low 8 bits: 300 becomes 44.
int act_delay(const char* arg) {
    return set_bootdelay(uint8_t(camera_strtoul(arg)));
}

int act_auto_boot(const char* arg) {
    return set_auto_boot(uint8_t(camera_strtoul(arg)));
}

int act_auto_dl(const char* arg) {
    return set_auto_dl(uint8_t(camera_strtoul(arg)));
}

int act_pri_addr(const char* arg) {
    return set_pri_addr(camera_strtoul(arg));
}

int act_serverip(const char* arg) {
    return set_serverip(arg);
}
int act_eth0_mac(const char* arg) {
    return set_ethaddr(arg);
}
int act_eth0_ip(const char* arg) {
    return set_ipaddr(arg);
}
int act_eth0_mask(const char* arg) {
    return set_netmask(arg);
}
int act_eth0_gw(const char* arg) {
    return set_gateway(arg);
}
int act_wifi0_mac(const char* arg) {
    return set_wifimac(arg);
}
int act_wifi0_ip(const char* arg) {
    return set_wifiip(arg);
}
int act_wifi0_mask(const char* arg) {
    return set_wifinm(arg);
}
int act_wifi0_gw(const char* arg) {
    return set_wifigw(arg);
}

}  // namespace

// The help texts keep their trailing blanks, and the failure texts their "faild": the help
// output and the messages are part of the interface, which callers and the field match.
// clang-format off
const OptionSpec kOptionTable[kOptionCount] = {
    {"help",       false, 0,   "",      "display this help and exit",                          nullptr,            act_help,       nullptr},
    {"version",    false, 'v', "",      "output version information and exit",                 nullptr,            act_version,    nullptr},
    {"show",       false, 2,   "",      "Show Tarvex uboot information ",                      nullptr,            act_show,       nullptr},
    {"upfw",       false, 'u', "",      "Update Tarvex upgrade images",                        &Plan::update,      nullptr,        nullptr},
    {"analysis",   false, 'a', "",      "Analysis Tarvex upgrade images",                      &Plan::analysis,    nullptr,        nullptr},
    {"list",       false, 'l', "",      "List upgrade image information",                      &Plan::list,        nullptr,        nullptr},
    {"system",     true,  'S', "id",    "Switch Tarvex System",                                nullptr,            act_system,     "switch system faild.\n"},
    {"sn",         true,  'N', "sn",    "Update Tarvex uboot SN ",                             nullptr,            act_sn,         "update sn faild.\n"},
    {"cmdline",    true,  'C', "str",   "Update Tarvex uboot cmdline ",                        nullptr,            act_cmdline,    "update cmdline faild.\n"},
    {"bootargs",   true,  3,   "str",   "Update Tarvex uboot bootargs ",                       nullptr,            act_bootargs,   "update bootargs failed. \n"},
    {"bootcmd",    true,  4,   "str",   "Update Tarvex uboot bootcmd ",                        nullptr,            act_bootcmd,    "update bootcmd failed. \n"},
    {"delay",      true,  'D', "digit", "Update Tarvex uboot bootdelay ",                      nullptr,            act_delay,      "update bootdelay faild.\n"},
    {"auto_boot",  true,  6,   "digit", "Update Tarvex uboot load linux from nandflash or no ", nullptr,            act_auto_boot,  "update auto_boot faild.\n"},
    {"auto_dl",    true,  5,   "digit", "Update Tarvex uboot load linux from network or no ",  nullptr,            act_auto_dl,    "update auto_dl faild.\n"},
    {"pri_addr",   true,  7,   "hex",   "Update Tarvex uboot pri_addr ",                       nullptr,            act_pri_addr,   "update pri_addr faild.\n"},
    {"pri_file",   true,  8,   "str",   "Update Tarvex updated file name(32bytes) ",           nullptr,            act_pri_file,   "update pri_file faild.\n"},
    {"serverip",   true,  20,  "ip",    "Update Tarvex uboot tftpd server ip ",                nullptr,            act_serverip,   "update tftpd ip address faild.\n"},
    {"eth0_mac",   true,  'E', "MAC",   "Update Tarvex uboot eth0 MAC ",                       nullptr,            act_eth0_mac,   "update eth0 mac faild.\n"},
    {"eth0_ip",    true,  22,  "ip",    "Update Tarvex uboot eth0 lan ip ",                    nullptr,            act_eth0_ip,    "update eth0 ip address faild.\n"},
    {"eth0_mask",  true,  23,  "ip",    "Update Tarvex uboot eth0 lan mask ",                  nullptr,            act_eth0_mask,  "update eth0 netmask faild.\n"},
    {"eth0_gw",    true,  24,  "ip",    "Update Tarvex uboot eth0 lan gw ",                    nullptr,            act_eth0_gw,    "update eth0 gateway faild.\n"},
    {"wifi0_mac",  true,  'W', "MAC",   "Update Tarvex uboot wifi0 MAC ",                      nullptr,            act_wifi0_mac,  "update wifi0 mac faild.\n"},
    {"wifi0_ip",   true,  26,  "ip",    "Update Tarvex uboot wifi0 ip ",                       nullptr,            act_wifi0_ip,   "update wifi0 ip address faild.\n"},
    {"wifi0_mask", true,  27,  "ip",    "Update Tarvex uboot wifi0 mask",                      nullptr,            act_wifi0_mask, "update wifi0 netmask faild.\n"},
    {"wifi0_gw",   true,  28,  "ip",    "Update Tarvex uboot wifi0 gw ",                       nullptr,            act_wifi0_gw,   "update wifi0 gateway faild.\n"},
    {"next-slot",  true,  30,  "id",    "Boot slot id next time, without reboot",              nullptr,            act_next_slot,  "set next slot failed.\n"},
    {"status",     false, 31,  "",      "Print slots and versions as key=value lines",         nullptr,            act_status,     nullptr},
    {"check",      false, 32,  "",      "Check an image as -u would, writing nothing",         &Plan::check,       nullptr,        nullptr},
    {"commit",     false, 33,  "",      "End the boot trial, keeping the running slot",        nullptr,            act_commit,     "commit failed.\n"},
    {"stream",     false, 34,  "",      "Install the image on standard input into the other slot", &Plan::stream, nullptr,        nullptr},
    {"activate",   false, 35,  "",      "Boot the slot the last --stream installed next time", &Plan::activate,    nullptr,        nullptr},
};
// clang-format on

const OptionSpec* find_option(int code) {
    for (const OptionSpec& o : kOptionTable) {
        if (o.code == code) {
            return &o;
        }
    }
    return nullptr;
}
