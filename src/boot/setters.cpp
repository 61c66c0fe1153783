// The setter options: each stores one boot-loader variable and saves both copies.
#include <cstdio>

#include "boot/setters.h"
#include "env/env.h"

int set_bootargs(const char* text) {
    return hs_setenv("bootargs", text);
}
int set_bootcmd(const char* text) {
    return hs_setenv("bootcmd", text);
}
int set_sn(const char* text) {
    return hs_setenv("sn", text);
}
int set_bootfile(const char* text) {
    return hs_setenv("bootfile", text);
}
int set_serverip(const char* text) {
    return hs_setenv("serverip", text);
}
int set_ethaddr(const char* text) {
    return hs_setenv("ethaddr", text);
}
int set_ipaddr(const char* text) {
    return hs_setenv("ipaddr", text);
}
int set_netmask(const char* text) {
    return hs_setenv("netmask", text);
}
int set_gateway(const char* text) {
    return hs_setenv("gateway", text);
}
int set_wifimac(const char* text) {
    return hs_setenv("wifimac", text);
}
int set_wifiip(const char* text) {
    return hs_setenv("wifiip", text);
}
int set_wifinm(const char* text) {
    return hs_setenv("wifinm", text);
}
int set_wifigw(const char* text) {
    return hs_setenv("wifigw", text);
}

int set_bootdelay(uint8_t value) {
    char text[4];
    snprintf(text, sizeof text, "%d", int(value));
    return hs_setenv("bootdelay", text);
}

// Accepted for the command line's sake; the boot loader has no variable for them.
int set_auto_boot(uint8_t) {
    return 0;
}
int set_auto_dl(uint8_t) {
    return 0;
}
int set_pri_addr(uint32_t) {
    return 0;
}
