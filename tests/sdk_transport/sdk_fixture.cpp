#include "sdk_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "support/test_root.h"
#include "tool/m_adc_i2c.h"

namespace {

std::mutex log_lock;
std::vector<std::string> log_lines;

__attribute__((format(printf, 1, 2))) void capture_sink(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(log_lock);
    log_lines.emplace_back(buf);
}

} // namespace

void sdk_log_capture()
{
    std::lock_guard<std::mutex> lock(log_lock);
    log_lines.clear();
    zuvivedo_log = {capture_sink, capture_sink};
}

std::vector<std::string> sdk_log_lines()
{
    std::lock_guard<std::mutex> lock(log_lock);
    return log_lines;
}

bool sdk_log_has(const std::string &text)
{
    std::lock_guard<std::mutex> lock(log_lock);
    for (const auto &line : log_lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string sdk_hex(const uint8_t *bytes, size_t length)
{
    std::string out;
    char part[3];
    for (size_t i = 0; i < length; i++) {
        snprintf(part, sizeof(part), "%02x", bytes[i]);
        out += part;
    }
    return out;
}

std::string sdk_hex(const std::vector<uint8_t> &bytes)
{
    return sdk_hex(bytes.data(), bytes.size());
}

std::vector<std::string> sdk_bus_lines()
{
    std::vector<std::string> lines;
    char head[32];
    for (const auto &a : vdmodule_accesses()) {
        if (!a.write && a.reg == 0x0200)
            continue;
        if (a.write) {
            snprintf(head, sizeof(head), "w %04x ", a.reg);
            lines.push_back(head + sdk_hex(a.bytes));
        } else {
            snprintf(head, sizeof(head), "r %04x %zu", a.reg, a.bytes.size());
            lines.emplace_back(head);
        }
    }
    return lines;
}

int sdk_status_reads()
{
    int n = 0;
    for (const auto &a : vdmodule_accesses())
        n += !a.write && a.reg == 0x0200;
    return n;
}

void sdk_i2c_attach()
{
    test_write_file(test_root() + "/dev/i2c-3", "");
    i2c_config_set("/dev/i2c-3");
    m_i2c_set_transfer_hook(vdmodule_i2c_transfer);
    vdmodule_reset();
    sdk_log_capture();
}

void sdk_i2c_detach()
{
    m_i2c_set_transfer_hook(nullptr);
    std::filesystem::remove(test_root() + "/dev/i2c-3");
    mzuvc_log_level_set(2);
    vdcmd_poll_count_set(2000);
}
