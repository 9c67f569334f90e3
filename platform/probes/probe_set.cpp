// Choosing the probes in use, and reading a configured probe set from an INI file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/files/files.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"

namespace zelvo::plat {

namespace {

// Null means the Linux machine answers. The pointer is borrowed, so a caller must call
// set_probes(nullptr) or install another set before destroying this one.
MachineProbes *installed = nullptr;

// Passed as the default for a lookup, so getting it back means the key is absent. This keeps a key
// given with an empty value apart from a missing one. The profile layer trims blanks from
// defaults, but this character is not one of them and comes back intact.
constexpr char kMissing[] = "\x01";

// Borrows both pointers for its whole life. A bad value clears `ok` but does not stop the reading,
// so later keys are still stored.
struct Reader {
    const char *path;
    std::string *error;
    bool ok = true;

    // The raw text of a key, or false when the key is not given.
    bool text(const char *section, const char *key, std::string *out) {
        char buffer[256];
        // The value comes back without surrounding blanks and without one pair of matching quotes,
        // cut to 255 characters.
        GetPrivateProfileString(section, key, kMissing, buffer, sizeof buffer, path);
        if (std::strcmp(buffer, kMissing) == 0) return false;
        *out = buffer;
        return true;
    }

    void fail(const char *section, const char *key, const std::string &value, const char *why) {
        // The first failure keeps its message; later ones leave it alone.
        if (ok && error)
            *error = std::string("[") + section + "] " + key + " = " + value + ": " + why;
        ok = false;
    }

    // A number in decimal or 0x hexadecimal within 0..max (or -1..max when `allow_minus_one`).
    template <typename T>
    void number(const char *section, const char *key, T *out, uint64_t max,
                bool allow_minus_one = false) {
        std::string value;
        // An absent key is no error: `*out` keeps the default it came with.
        if (!text(section, key, &value)) return;
        const char *start = value.c_str();
        char *end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // reject a good number.
        errno = 0;
        long long parsed = std::strtoll(start, &end, 0);
        // The first test catches an empty value or one without digits, the second trailing text
        // such as "12kb".
        if (end == start || *end != '\0' || errno == ERANGE) {
            fail(section, key, value, "not a number");
            return;
        }
        // The sign is tested before the cast, as a negative number cast to uint64_t would become
        // huge. With `allow_minus_one`, -1 passes and -2 is refused. `max` must fit T, because the
        // final cast narrows without a check.
        if ((parsed < 0 && !(allow_minus_one && parsed == -1)) ||
            (parsed > 0 && static_cast<uint64_t>(parsed) > max)) {
            fail(section, key, value, "out of range");
            return;
        }
        *out = static_cast<T>(parsed);
    }

    void flag(const char *section, const char *key, bool *out) {
        // Starts from the current value, so a missing or refused key writes the same flag back.
        // Just 0 and 1 are accepted.
        uint8_t value = *out ? 1 : 0;
        number(section, key, &value, 1);
        *out = value != 0;
    }

    void fixed_text(const char *section, const char *key, char *out, size_t width) {
        std::string value;
        if (!text(section, key, &value)) return;
        // A value of exactly `width` characters fits, and then no terminator is written within the
        // field.
        if (value.size() > width) {
            fail(section, key, value, "too long");
            return;
        }
        // Clears the old default first: "Abc" over "GenuineIntel" would otherwise leave
        // "AbcuineIntel".
        std::memset(out, 0, width);
        std::memcpy(out, value.data(), value.size());
    }
};

}  // namespace

// The choice is made at each call, so a reference kept from before set_probes still leads to the
// earlier set.
MachineProbes &machine_probes() { return installed ? *installed : linux_probes(); }

void set_probes(MachineProbes *probes) { installed = probes; }

bool read_probe_set(const char *path, ProbeValues *values, std::string *error) {
    // Without this test a missing file would look like one with no keys, and the defaults would
    // pass as a successful read.
    if (!path || !file_exists(path)) {
        if (error) *error = std::string("cannot read the probe set ") + (path ? path : "");
        return false;
    }
    // The profile layer looks for a bare name in the Windows directory; the probe set is a file
    // named by the user, so a name without a directory is the one in the current directory.
    const std::string file = std::strchr(path, '/') ? std::string(path) : "./" + std::string(path);
    // `r` points into `file`, which therefore has to outlive it.
    Reader r{file.c_str(), error};
    ProbeValues &v = *values;
    const char *m = "machine";
    r.number(m, "equipment_word", &v.equipment_word, 0xFFFF);
    r.number(m, "base_memory_kb", &v.base_memory_kb, 0xFFFF);
    for (int reg = 0; reg < 128; ++reg) {
        char key[16];
        // Register 10 is read from "cmos_0a".
        std::snprintf(key, sizeof key, "cmos_%02x", reg);
        r.number(m, key, &v.cmos[reg], 0xFF);
    }
    r.fixed_text(m, "ems_name", v.ems_name, 8);
    r.number(m, "ems_status", &v.ems_status, 0xFF);
    r.number(m, "ems_pages", &v.ems_pages, 0xFFFF);
    r.number(m, "mouse_vector", &v.mouse_vector, 0xFFFFFFFF);
    r.number(m, "mouse_vector_byte", &v.mouse_vector_byte, 0xFF);
    r.number(m, "mouse_type", &v.mouse_type, 0xFF);
    r.number(m, "mouse_irq", &v.mouse_irq, 0xFF);
    r.flag(m, "drdos_carry", &v.drdos.carry);
    r.number(m, "drdos_ah", &v.drdos.ah, 0xFF);
    r.number(m, "drdos_al", &v.drdos.al, 0xFF);
    r.number(m, "flags_after_clear", &v.flags_after_clear, 0xF);
    r.number(m, "flags_after_set", &v.flags_after_set, 0xF);
    r.flag(m, "toggle_ac", &v.toggle_ac);
    r.flag(m, "toggle_id", &v.toggle_id);
    // The field has 13 bytes, so a full 12-character vendor still ends in the zero of the last
    // byte.
    r.fixed_text(m, "cpu_vendor", v.cpu_vendor, 12);
    r.number(m, "cpuid_max_leaf", &v.cpuid_max_leaf, 0xFFFFFFFF);
    r.number(m, "cpuid_1_eax", &v.cpuid_1_eax, 0xFFFFFFFF);
    r.number(m, "display_al", &v.display.al, 0xFF);
    r.number(m, "display_active", &v.display.active, 0xFF);
    r.number(m, "display_alternate", &v.display.alternate, 0xFF);
    r.number(m, "ega_bh", &v.ega.bh, 0xFF);
    r.number(m, "ega_cx", &v.ega.cx, 0xFFFF);
    r.number(m, "video_mode", &v.video_mode, 0xFF);
    std::string list;
    if (r.text(m, "mda_status", &list)) {
        // Successive reads of the status port, separated by commas.
        int count = 0;
        size_t start = 0;
        // `<=` lets the empty piece after a trailing comma be seen: "1," has size 2, and the
        // second round starts at 2, finds an empty item and refuses the list.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                             : comma - start);
            char *end = nullptr;
            long value = std::strtol(item.c_str(), &end, 0);
            // The count is tested before the store, so a ninth item is refused instead of being
            // written past the array. Overflow needs no errno test, since strtol then returns a
            // limit far outside a byte.
            if (count == 8 || item.empty() || *end != '\0' || value < 0 || value > 0xFF) {
                r.fail(m, "mda_status", list, "expected up to 8 byte values");
                break;
            }
            v.mda_status[count++] = static_cast<uint8_t>(value);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // `ok` covers the keys read earlier too, so after any failure the old count stays, though
        // bytes of the list may already be stored.
        if (r.ok) v.mda_status_count = count;
    }
    r.number(m, "win_flags", &v.win_flags, 0xFFFFFFFF);
    r.number(m, "mouse_present", &v.mouse_present, 0x7FFF);
    r.number(m, "version", &v.version, 0xFFFFFFFF);
    r.text(m, "product_version", &v.product_version);

    for (int drive = 0; drive < 26; ++drive) {
        char section[16];
        // Index 0 reads [drive A] and index 25 reads [drive Z].
        std::snprintf(section, sizeof section, "drive %c", 'A' + drive);
        ConfiguredDrive &d = v.drives[drive];
        r.number(section, "drive_type", &d.drive_type, 0xFFFF);
        // -1 is let through here because it stands for a query that fails.
        r.number(section, "device_type", &d.device_type, 0xFF, true);
        r.number(section, "sectors_per_cluster", &d.space.sectors_per_cluster, 0xFFFF);
        r.number(section, "bytes_per_sector", &d.space.bytes_per_sector, 0xFFFF);
        r.number(section, "total_clusters", &d.space.total_clusters, 0xFFFF);
        r.number(section, "free_clusters", &d.space.free_clusters, 0xFFFF);
        r.flag(section, "cdrom", &d.cdrom);
    }
    // On false, `*values` may hold a mix of new values and defaults.
    return r.ok;
}

}  // namespace zelvo::plat
