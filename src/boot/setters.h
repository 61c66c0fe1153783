// The setter options of the command line, one boot-loader variable each.
#pragma once

#include <cstdint>

// Setters of the command line; 0 when stored and saved, -1 otherwise.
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
int set_auto_boot(uint8_t value);
int set_auto_dl(uint8_t value);
int set_pri_addr(uint32_t value);
