#include "vdmodule/vdmodule.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

std::mutex module_lock;
vdmodule_state module; // guarded by module_lock

constexpr uint16_t kWindowBase = 0x1D00;
constexpr uint16_t kShortData = 0x1D04;
constexpr uint16_t kStdData = 0x1D08;
constexpr uint16_t kLongData = 0x1D10;
constexpr uint16_t kStatusReg = 0x0200;
constexpr uint16_t kNoPoll = 0x8000;
constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kShortRead = 0x80;
constexpr uint8_t kShortWrite = 0x81;
constexpr uint8_t kStateUpdate = 1;
constexpr uint8_t kStateRunning = 2;
constexpr uint16_t kUsbTarget = 0x78;

int busy_left = 0;
int update_reads_left = 0;

bool is_long_class(uint8_t cls)
{
    return cls >= 0x10 && cls <= 0x14;
}

// A query: bit 7 of the sub-command without bit 6 (bit 6 marks a setting carrying data).
bool is_query(uint16_t word)
{
    uint8_t sub = static_cast<uint8_t>(word >> 8);
    return (sub & 0x80) && !(sub & 0x40);
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

std::vector<uint8_t> be16_bytes(int32_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

uint8_t *window_at(uint16_t reg)
{
    return module.window.data() + (reg - kWindowBase);
}

bool in_window(uint16_t reg, size_t length)
{
    return reg >= kWindowBase && reg + length <= kWindowBase + module.window.size();
}

std::vector<uint8_t> sized(std::vector<uint8_t> bytes, uint32_t length)
{
    bytes.resize(length, 0);
    return bytes;
}

std::vector<uint8_t> flash_bytes(uint32_t address, uint32_t length)
{
    std::vector<uint8_t> out(length, 0xFF);
    for (uint32_t i = 0; i < length && address + i < module.flash.size(); i++)
        out[i] = module.flash[address + i];
    return out;
}

// The reply of a query, unless the test queued one.
std::vector<uint8_t> answer(const vdmodule_command &cmd)
{
    uint8_t cls = static_cast<uint8_t>(cmd.word);
    uint8_t sub = static_cast<uint8_t>(cmd.word >> 8);
    int key = static_cast<int>(cmd.arg >> 24);
    switch (cmd.word) {
    case 0x8201:
        return flash_bytes(cmd.arg, cmd.length);
    case 0x8101:
        return {module.jedec.begin(), module.jedec.end()};
    case 0x8601:
        return {module.flash_status[key % 3]};
    case 0x8203: {
        std::vector<uint8_t> out(cmd.length);
        for (uint32_t i = 0; i < cmd.length; i++)
            out[i] = module.memory.count(cmd.arg + i) ? module.memory[cmd.arg + i] : 0;
        return out;
    }
    case 0x8108: {
        const auto &table = module.isp[key % 3];
        uint32_t offset = cmd.arg & 0xFFFFFF;
        std::vector<uint8_t> out(cmd.length);
        for (uint32_t i = 0; i < cmd.length && offset + i < table.size(); i++)
            out[i] = table[offset + i];
        return out;
    }
    case 0x8405:
        return module.device_info[key % 8];
    case 0x820B:
        return module.device_info_ext;
    case 0x8409:
        return {module.palette[key % 8]};
    case 0x830C:
        return {module.shutter_status.begin(), module.shutter_status.end()};
    case 0x890C:
        return be16_bytes(module.shutter_vtemp);
    case 0x8B0D:
        return be16_bytes(module.cur_vtemp);
    case 0x8A0D:
        return {module.tecless_area};
    case 0x820E:
        return {module.distance.begin(), module.distance.end()};
    case 0x810E:
        return {module.ems};
    case 0x8109:
        return key == 2 ? module.sdpc : module.ddpc;
    default:
        break;
    }
    if (cls == 0x14) {
        int group = sub & 0x3F;
        if (group == 0x08 || group == 0x0D)
            return {static_cast<uint8_t>(module.props[{group, 0}])};
        std::vector<uint8_t> v = be16_bytes(module.props[{group, cmd.p16}]);
        if (group == 0x04)
            v.insert(v.begin(), 2, 0);
        return v;
    }
    return {};
}

void flash_store(uint32_t address, const std::vector<uint8_t> &data)
{
    for (uint32_t i = 0; i < data.size() && address + i < module.flash.size(); i++)
        module.flash[address + i] = module.flash_faults.count(address + i) ? uint8_t(~data[i]) : data[i];
}

void store(std::vector<uint8_t> &table, uint32_t offset, const std::vector<uint8_t> &data)
{
    if (table.size() < offset + data.size())
        table.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), table.begin() + offset);
}

// What a command without a reply changes.
void apply(const vdmodule_command &cmd)
{
    uint8_t cls = static_cast<uint8_t>(cmd.word);
    uint8_t sub = static_cast<uint8_t>(cmd.word >> 8);
    int key = static_cast<int>(cmd.arg >> 24);
    switch (cmd.word) {
    case 0xC201:
        flash_store(cmd.arg, cmd.data);
        return;
    case 0x0801: {
        uint32_t count = cmd.length & 0xFF;
        for (uint32_t a = cmd.arg; a < cmd.arg + count * VDMODULE_SECTOR && a < module.flash.size(); a++)
            module.flash[a] = 0xFF;
        return;
    }
    case 0x0901:
        module.tag_written = true;
        return;
    case 0xC601:
        if (!cmd.data.empty())
            module.flash_status[key % 3] = cmd.data[0];
        return;
    case 0xC203:
        for (size_t i = 0; i < cmd.data.size(); i++)
            module.memory[cmd.arg + static_cast<uint32_t>(i)] = cmd.data[i];
        return;
    case 0xC108:
        store(module.isp[key % 3], cmd.arg & 0xFFFFFF, cmd.data);
        return;
    case 0x0705:
        update_reads_left = module.update_entry_reads;
        if (update_reads_left == 0)
            module.xdata[VDMODULE_STATE_ADDRESS] = kStateUpdate;
        return;
    case 0x0805:
        module.rom_resets++;
        module.xdata[VDMODULE_STATE_ADDRESS] = kStateRunning;
        return;
    case 0xC409:
        if (!cmd.data.empty())
            module.palette[key % 8] = cmd.data[0];
        return;
    case 0xC10D:
        module.shutter_triggers++;
        return;
    case 0x410C:
        module.shutter_auto = key;
        return;
    case 0x420C:
        module.shutter_position = key;
        return;
    case 0x020E:
        if (cmd.data.size() >= 2)
            module.distance = {cmd.data[0], cmd.data[1]};
        return;
    case 0x010E:
        if (!cmd.data.empty())
            module.ems = cmd.data[0];
        return;
    case 0xC109:
        (key == 2 ? module.sdpc : module.ddpc) = cmd.data;
        return;
    case 0xC10F:
        module.preview = cmd.data;
        module.streaming = true;
        return;
    case 0x020F:
        module.streaming = false;
        return;
    default:
        break;
    }
    if (cls == 0x14 && (sub & 0x40)) {
        int group = sub & 0x3F;
        if (group == 0x08)
            module.props[{group, 0}] = cmd.data.empty() ? 0 : cmd.data[0];
        else if (group == 0x0D)
            module.props[{group, 0}] = cmd.p16;
        else
            module.props[{group, cmd.p16}] = static_cast<int32_t>(cmd.p1);
    }
}

void run(vdmodule_command cmd, uint16_t reply_at)
{
    bool query = cmd.word == kShortRead || is_query(cmd.word);
    if (query) {
        std::vector<uint8_t> reply;
        if (!module.replies.empty()) {
            reply = module.replies.front();
            module.replies.pop_front();
        } else {
            reply = answer(cmd);
        }
        reply = sized(reply, cmd.length);
        size_t room = module.window.size() - (reply_at - kWindowBase);
        std::copy_n(reply.begin(), std::min(reply.size(), room), window_at(reply_at));
    } else {
        apply(cmd);
    }
    module.commands.push_back(std::move(cmd));
}

// External data behind a short header.
void run_short(uint16_t end)
{
    const uint8_t *h = window_at(kWindowBase);
    vdmodule_command cmd{h[0], be16(h + 2), 0, 0, 0, h[1], {}};
    if (h[0] == kShortRead) {
        uint32_t address = cmd.arg;
        if (address == VDMODULE_STATE_ADDRESS && update_reads_left > 0 && --update_reads_left == 0)
            module.xdata[address] = kStateUpdate;
        cmd.word = kShortRead;
        for (uint32_t i = 0; i < cmd.length && i < module.window.size() - 4; i++)
            window_at(kShortData)[i] = module.xdata[(address + i) & 0xFFFF];
        module.commands.push_back(std::move(cmd));
        return;
    }
    if (end < kShortData + cmd.length)
        return; // the header alone: the data follows
    cmd.data.assign(window_at(kShortData), window_at(kShortData) + cmd.length);
    for (uint32_t i = 0; i < cmd.length; i++)
        module.xdata[(cmd.arg + i) & 0xFFFF] = cmd.data[i];
    module.commands.push_back(std::move(cmd));
}

// A polled write at reg ending at end: the module runs the command once it is all there.
void polled(uint16_t reg, uint16_t end)
{
    const uint8_t *h = window_at(kWindowBase);
    if (h[0] == kShortRead || h[0] == kShortWrite) {
        if (reg >= kWindowBase)
            run_short(end);
        return;
    }
    uint16_t word = static_cast<uint16_t>(h[0] | h[1] << 8);
    bool is_long = is_long_class(h[0]);
    uint16_t data_at = is_long ? kLongData : kStdData;
    uint32_t length = is_long ? be32(h + 12) : be16(h + 6);
    bool header_write = reg == kWindowBase || (is_long && reg == kStdData);
    bool complete = length > 0 && end >= data_at + length;
    if (!header_write && !complete)
        return;
    vdmodule_command cmd{word, is_long ? 0 : be32(h + 2), 0, 0, 0, length, {}};
    if (is_long) {
        cmd.p16 = be16(h + 2);
        cmd.p1 = be32(h + 4);
        cmd.p2 = be32(h + 8);
    }
    if (complete && !is_query(word))
        cmd.data.assign(window_at(data_at), window_at(data_at) + std::min<size_t>(length, module.window.size() - (data_at - kWindowBase)));
    run(std::move(cmd), data_at);
}

bool answers(bool status_read)
{
    return module.silence == vdmodule_silence::none ||
           (module.silence == vdmodule_silence::status && !status_read);
}

void journal(bool write, uint16_t reg, const uint8_t *bytes, size_t length, bool answered)
{
    module.accesses.push_back({write, reg, std::vector<uint8_t>(bytes, bytes + length), answered,
                               std::this_thread::get_id()});
}

void reset_locked()
{
    module = vdmodule_state{};
    module.flash.assign(VDMODULE_FLASH_SIZE, 0xFF);
    module.xdata[VDMODULE_STATE_ADDRESS] = kStateRunning;
    module.isp[0].assign(2402, 0);
    module.isp[1].assign(2402, 0);
    module.isp[2].assign(16384, 0);
    module.props[{0x05, 5}] = 1; // high gain
    for (size_t t = 0; t < module.device_info.size(); t++)
        module.device_info[t].assign(8, 0);
    module.device_info[0] = {0x01, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00};
    module.device_info[4] = {0x01, 0x0A, 0x06, 0x00};
    module.device_info_ext.assign(10, 0);
    module.jedec = {0x00, 0x00, 0xEF, 0x40, 0x14, 0x00};
    module.sdpc.assign(5, 0);
    module.ddpc.assign(14, 0);
    busy_left = 0;
    update_reads_left = 0;
}

struct Initial {
    Initial() { reset_locked(); }
} initial;

} // namespace

void vdmodule_reset()
{
    std::lock_guard<std::mutex> lock(module_lock);
    reset_locked();
}

void vdmodule_with(const std::function<void(vdmodule_state &)> &fn)
{
    std::lock_guard<std::mutex> lock(module_lock);
    fn(module);
}

std::vector<vdmodule_access> vdmodule_accesses()
{
    std::lock_guard<std::mutex> lock(module_lock);
    return module.accesses;
}

std::vector<vdmodule_command> vdmodule_commands()
{
    std::lock_guard<std::mutex> lock(module_lock);
    return module.commands;
}

void vdmodule_journal_clear()
{
    std::lock_guard<std::mutex> lock(module_lock);
    module.accesses.clear();
    module.commands.clear();
}

int vdmodule_reg_write(uint16_t reg, const uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> lock(module_lock);
    bool answered = answers(false);
    journal(true, reg, data, length, answered);
    if (!answered)
        return -1;
    uint16_t place = reg & ~kNoPoll;
    if (!in_window(place, length))
        return 0;
    std::copy_n(data, length, window_at(place));
    if (!(reg & kNoPoll)) {
        busy_left = module.busy_rounds;
        polled(place, static_cast<uint16_t>(place + length));
    }
    return 0;
}

int vdmodule_reg_read(uint16_t reg, uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> lock(module_lock);
    bool status_read = reg == kStatusReg;
    if (!answers(status_read)) {
        journal(false, reg, data, 0, false);
        return -1;
    }
    uint16_t place = reg & ~kNoPoll;
    std::fill_n(data, length, 0);
    if (status_read) {
        if (busy_left > 0) {
            busy_left--;
            data[0] = kStatusBusy;
        } else {
            data[0] = module.final_status;
        }
    } else if (in_window(place, length)) {
        std::copy_n(window_at(place), length, data);
    }
    journal(false, reg, data, length, true);
    return 0;
}

int vdmodule_i2c_transfer(int, struct i2c_msg *msgs, int count)
{
    if (count < 1 || msgs[0].addr != VDMODULE_SLAVE || msgs[0].len < 2 || (msgs[0].flags & I2C_M_RD)) {
        errno = ENXIO;
        return -1;
    }
    uint16_t reg = be16(msgs[0].buf);
    int ret;
    if (count == 2 && msgs[0].len == 2 && (msgs[1].flags & I2C_M_RD) && msgs[1].addr == VDMODULE_SLAVE)
        ret = vdmodule_reg_read(reg, msgs[1].buf, msgs[1].len);
    else if (count == 1)
        ret = vdmodule_reg_write(reg, msgs[0].buf + 2, msgs[0].len - 2u);
    else
        ret = -1;
    if (ret != 0) {
        errno = EREMOTEIO;
        return -1;
    }
    return count;
}

int vdmodule_usb_vendor(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                        uint16_t length)
{
    if (value != kUsbTarget)
        return LIBUSB_ERROR_PIPE;
    int ret;
    if (type == 0xC1 && request == 0x44)
        ret = vdmodule_reg_read(index, data, length);
    else if (type == 0x41 && request == 0x45)
        ret = vdmodule_reg_write(index, data, length);
    else
        return LIBUSB_ERROR_PIPE;
    return ret == 0 ? static_cast<int>(length) : static_cast<int>(LIBUSB_ERROR_TIMEOUT);
}
