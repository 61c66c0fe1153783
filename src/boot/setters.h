// The setter options of the command line, which store boot-loader variables.
#pragma once

#include <cstdint>

// Setters of the command line: each stores its argument in one variable (bootargs, bootcmd,
// sn, bootdelay in decimal, bootfile, serverip, ethaddr, ipaddr, netmask, gateway, wifimac,
// wifiip, wifinm, wifigw) and saves both copies. 0 when stored and saved, -1 otherwise.
int set_bootargs(const char* text);
int set_bootcmd(const char* text);
int set_sn(const char* text);
int set_bootdelay(uint8_t value);
int set_bootfile(const char* text);
int set_serverip(const char* text);
int set_ethaddr(const char* text);
int set_ipaddr(const char* text);
int set_netmask(const char* text);
int set_gateway(const char* text);
int set_wifimac(const char* text);
int set_wifiip(const char* text);
int set_wifinm(const char* text);
int set_wifigw(const char* text);
// Accepted for the command line's sake; the boot loader has no variable for them: nothing
// is stored, and the result is 0.
int set_auto_boot(uint8_t value);
int set_auto_dl(uint8_t value);
int set_pri_addr(uint32_t value);
