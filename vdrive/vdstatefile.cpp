/*
 * Keeps the saved parameter values of each node in a text file, one "node NODE ADDRESS VALUE" line
 * per value. vdReadStateFile merges the lines it can parse into the given images. vdWriteStateFile
 * writes every image into "path.tmp" and then renames that file over the path. A reader therefore
 * finds either the complete old file or the complete new one, never a partly written file.
 */
#include "vdstatefile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

bool vdReadStateFile(const std::string &path, VdNvImages &images)
{
    std::ifstream in(path);
    if (!in)
        return true;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        long node = 0, addr = 0, value = 0;
        if (!(fields >> word) || word != "node" || !(fields >> node >> addr >> value))
            continue;
        if (node < 0 || node > 255 || addr < 0 || addr > 0x3FFF)
            continue;
        images[static_cast<int>(node)][static_cast<uint16_t>(addr)] = static_cast<int32_t>(value);
    }
    return true;
}

bool vdWriteStateFile(const std::string &path, const VdNvImages &images)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return false;
        out << "# korvala-vdrive non-volatile memory: node ADDRESS PARAMETER VALUE\n";
        for (const auto &[node, image] : images)
            for (const auto &[addr, value] : image)
                out << "node " << node << ' ' << addr << ' ' << value << '\n';
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}
