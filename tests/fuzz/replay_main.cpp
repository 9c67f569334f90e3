// Runs the fuzzing target over the saved inputs given as files or folders (for builds without
// libFuzzer: the sanitized test build replays them as a test).
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info{};
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "replay: no such input %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            inputs += replay_file(argv[i]);
            continue;
        }
        if (DIR *dir = opendir(argv[i])) {
            while (dirent *entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    inputs += replay_file(std::string(argv[i]) + "/" + entry->d_name);
            closedir(dir);
        }
    }
    std::printf("replayed %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
