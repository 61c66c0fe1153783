#include "cli/options.h"

#include <cstdio>

#include "boot/boot.h"
#include "cli/cli.h"
#include "cli/number.h"
#include "common/text.h"

namespace {

int act_help(RunState&, const char*) {
    printf("Tarvex update version: %s\n", kToolVersion);
    print_help();
    return 0;
}

int act_version(RunState&, const char*) {
    show_version_info();
    return 0;
}

int act_show(RunState&, const char*) {
    show_uboot_info();  // it reports its own failures; the scan goes on regardless
    return 0;
}

int act_update(RunState& s, const char*) {
    s.update = 1;
    return 0;
}

int act_check(RunState& s, const char*) {
    s.check = 1;
    return 0;
}

int act_analysis(RunState& s, const char*) {
    s.analysis = 1;
    return 0;
}

int act_list(RunState& s, const char*) {
    s.list = 1;
    return 0;
}

int act_system(RunState&, const char* arg) {
    return switch_system(camera_strtoul(arg));
}

int act_next_slot(RunState&, const char* arg) {
    return set_next_slot(camera_strtoul(arg));
}

int act_commit(RunState&, const char*) {
    return commit_boot_trial();
}

int act_status(RunState&, const char*) {
    show_status();
    return 0;
}

// Copies a text argument into its holder. A text that does not fit is refused rather
// than cut: a shortened boot command or serial number would be stored as if asked for.
template <size_t N>
bool hold_text(char (&holder)[N], const char* arg, const char* option) {
    if (text_copy(holder, arg)) {
        return true;
    }
    holder[0] = '\0';
    fprintf(stderr, "Error: --%s takes at most %zu characters\n", option, N - 1);
    return false;
}

int act_sn(RunState& s, const char* arg) {
    return hold_text(s.sn, arg, "sn") ? set_sn(s.sn) : -1;
}

int act_cmdline(RunState& s, const char* arg) {
    return hold_text(s.boot_text, arg, "cmdline") ? set_bootargs(s.boot_text) : -1;
}

int act_bootargs(RunState& s, const char* arg) {
    return hold_text(s.boot_text, arg, "bootargs") ? set_bootargs(s.boot_text) : -1;
}

int act_bootcmd(RunState& s, const char* arg) {
    return hold_text(s.boot_text, arg, "bootcmd") ? set_bootcmd(s.boot_text) : -1;
}

int act_pri_file(RunState& s, const char* arg) {
    return hold_text(s.pri_file, arg, "pri_file") ? set_bootfile(s.pri_file) : -1;
}

// The "digit" options keep the low 8 bits: 300 becomes 44.
int act_delay(RunState& s, const char* arg) {
    s.delay = uint8_t(camera_strtoul(arg));
    return set_bootdelay(s.delay);
}

int act_auto_boot(RunState& s, const char* arg) {
    s.auto_boot = uint8_t(camera_strtoul(arg));
    return set_auto_boot(s.auto_boot);
}

int act_auto_dl(RunState& s, const char* arg) {
    s.auto_dl = uint8_t(camera_strtoul(arg));
    return set_auto_dl(s.auto_dl);
}

int act_pri_addr(RunState& s, const char* arg) {
    s.pri_addr = camera_strtoul(arg);
    return set_pri_addr(s.pri_addr);
}

int act_serverip(RunState&, const char* arg) {
    return set_serverip(arg);
}
int act_eth0_mac(RunState&, const char* arg) {
    return set_ethaddr(arg);
}
int act_eth0_ip(RunState&, const char* arg) {
    return set_ipaddr(arg);
}
int act_eth0_mask(RunState&, const char* arg) {
    return set_netmask(arg);
}
int act_eth0_gw(RunState&, const char* arg) {
    return set_gateway(arg);
}
int act_wifi0_mac(RunState&, const char* arg) {
    return set_wifimac(arg);
}
int act_wifi0_ip(RunState&, const char* arg) {
    return set_wifiip(arg);
}
int act_wifi0_mask(RunState&, const char* arg) {
    return set_wifinm(arg);
}
int act_wifi0_gw(RunState&, const char* arg) {
    return set_wifigw(arg);
}

}  // namespace

// The help texts keep their trailing blanks: the help output is part of the interface.
// clang-format off
const OptionSpec kOptionTable[kOptionCount] = {
    {"help",       false, 0,   "",      "display this help and exit",                          act_help,       nullptr},
    {"version",    false, 'v', "",      "output version information and exit",                 act_version,    nullptr},
    {"show",       false, 2,   "",      "Show Tarvex uboot information ",                      act_show,       nullptr},
    {"upfw",       false, 'u', "",      "Update Tarvex upgrade images",                        act_update,     nullptr},
    {"analysis",   false, 'a', "",      "Analysis Tarvex upgrade images",                      act_analysis,   nullptr},
    {"list",       false, 'l', "",      "List upgrade image information",                      act_list,       nullptr},
    {"system",     true,  'S', "id",    "Switch Tarvex System",                                act_system,     "switch system faild.\n"},
    {"sn",         true,  'N', "sn",    "Update Tarvex uboot SN ",                             act_sn,         "update sn faild.\n"},
    {"cmdline",    true,  'C', "str",   "Update Tarvex uboot cmdline ",                        act_cmdline,    "update cmdline faild.\n"},
    {"bootargs",   true,  3,   "str",   "Update Tarvex uboot bootargs ",                       act_bootargs,   "update bootargs failed. \n"},
    {"bootcmd",    true,  4,   "str",   "Update Tarvex uboot bootcmd ",                        act_bootcmd,    "update bootcmd failed. \n"},
    {"delay",      true,  'D', "digit", "Update Tarvex uboot bootdelay ",                      act_delay,      "update bootdelay faild.\n"},
    {"auto_boot",  true,  6,   "digit", "Update Tarvex uboot load linux from nandflash or no ", act_auto_boot, "update auto_boot faild.\n"},
    {"auto_dl",    true,  5,   "digit", "Update Tarvex uboot load linux from network or no ",  act_auto_dl,    "update auto_dl faild.\n"},
    {"pri_addr",   true,  7,   "hex",   "Update Tarvex uboot pri_addr ",                       act_pri_addr,   "update pri_addr faild.\n"},
    {"pri_file",   true,  8,   "str",   "Update Tarvex updated file name(32bytes) ",           act_pri_file,   "update pri_file faild.\n"},
    {"serverip",   true,  20,  "ip",    "Update Tarvex uboot tftpd server ip ",                act_serverip,   "update tftpd ip address faild.\n"},
    {"eth0_mac",   true,  'E', "MAC",   "Update Tarvex uboot eth0 MAC ",                       act_eth0_mac,   "update eth0 mac faild.\n"},
    {"eth0_ip",    true,  22,  "ip",    "Update Tarvex uboot eth0 lan ip ",                    act_eth0_ip,    "update eth0 ip address faild.\n"},
    {"eth0_mask",  true,  23,  "ip",    "Update Tarvex uboot eth0 lan mask ",                  act_eth0_mask,  "update eth0 netmask faild.\n"},
    {"eth0_gw",    true,  24,  "ip",    "Update Tarvex uboot eth0 lan gw ",                    act_eth0_gw,    "update eth0 gateway faild.\n"},
    {"wifi0_mac",  true,  'W', "MAC",   "Update Tarvex uboot wifi0 MAC ",                      act_wifi0_mac,  "update wifi0 mac faild.\n"},
    {"wifi0_ip",   true,  26,  "ip",    "Update Tarvex uboot wifi0 ip ",                       act_wifi0_ip,   "update wifi0 ip address faild.\n"},
    {"wifi0_mask", true,  27,  "ip",    "Update Tarvex uboot wifi0 mask",                      act_wifi0_mask, "update wifi0 netmask faild.\n"},
    {"wifi0_gw",   true,  28,  "ip",    "Update Tarvex uboot wifi0 gw ",                       act_wifi0_gw,   "update wifi0 gateway faild.\n"},
    {"next-slot",  true,  30,  "id",    "Boot slot id next time, without reboot",              act_next_slot,  "set next slot failed.\n"},
    {"status",     false, 31,  "",      "Print slots and versions as key=value lines",         act_status,     nullptr},
    {"check",      false, 32,  "",      "Check an image as -u would, writing nothing",         act_check,      nullptr},
    {"commit",     false, 33,  "",      "End the boot trial, keeping the running slot",        act_commit,     "commit failed.\n"},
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
