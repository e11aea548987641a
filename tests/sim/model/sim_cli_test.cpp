// pelkorii-sim's command line, the capture files a replay reads, and the program's answer to every
// bad input: damaged and oversized pictures, outputs naming inputs, full disks.
#include <OpenEXR/ImfCRgbaFile.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_options.h"
#include "sim_test_support.h"
#include "sim_trace.h"

// posix_spawn takes the child's environment as an argument, so the terminal test hands over this
// process's own.
extern char **environ;

namespace {

// Builds the argc and argv that main would get, with the program's name in front. The strings are
// taken by value because argv needs writable characters; they die on return, so nothing the tests
// read from cli afterwards may point into them. An empty argument still gets a valid pointer, to
// its terminating zero, which the empty --trace and --scene cases rely on.
bool parse(std::vector<std::string> args, sim_cli *cli, std::string *error) {
    std::vector<char *> argv;
    std::string name = "pelkorii-sim";
    argv.push_back(&name[0]);
    for (std::string &a : args) argv.push_back(&a[0]);
    return sim_parse_options(int(argv.size()), argv.data(), cli, error);
}

} // namespace

TEST(SimOptions, ACompleteCommandLineSetsEveryField) {
    sim_cli cli;
    std::string error;
    ASSERT_TRUE(parse({"--scene",       "Desk",   "--light",      "lamp60",
                       "--frames",      "1000",   "--fps",        "24",
                       "--antibanding", "50",     "--sensor-ver", "9",
                       "--seed",        "42",     "--prop",       "persist.pelkorii.tonemap=3",
                       "--prop",        "a=b=c",  "--trace",      "t.tsv",
                       "--plot",        "p.png",  "--log-level",  "debug",
                       "--collect",     "inline", "--record",     "r.cap",
                       "--pan",         "-12.5",  "--key",        "20",
                       "--device",      "virtual"},
                      &cli, &error))
        << error;
    const sim_options &o = cli.run;
    EXPECT_EQ(o.scene, "Desk");
    // A lamp brightens twice in each mains cycle, so lamp60 is a light that flickers at 120 Hz. In
    // the same way --antibanding 50 becomes the 100 Hz setting below.
    EXPECT_EQ(o.light, SCENE_LIGHT_LAMP_120HZ);
    EXPECT_EQ(o.frames, 1000u);
    // The rate is held in 1/256 Hz steps, so 24 Hz is stored as 6144.
    EXPECT_EQ(o.fps_q8, 24 * 256);
    EXPECT_EQ(o.antibanding, ANTIBANDING_100HZ);
    EXPECT_EQ(o.sensor_ver, 9);
    EXPECT_EQ(o.seed, 42u);
    ASSERT_EQ(o.properties.size(), 2u);
    EXPECT_EQ(o.properties[0].first, "persist.pelkorii.tonemap");
    EXPECT_EQ(o.properties[0].second, "3");
    EXPECT_EQ(o.properties[1].first, "a");
    // Only the first equals sign splits a property, so "a=b=c" gives the key "a" and the value
    // "b=c".
    EXPECT_EQ(o.properties[1].second, "b=c");
    EXPECT_EQ(cli.trace, "t.tsv");
    EXPECT_EQ(cli.plot, "p.png");
    EXPECT_EQ(o.log_priority, 3);
    EXPECT_EQ(o.collect, CHIP_COLLECT_INLINE);
    EXPECT_EQ(o.record, "r.cap");
    // A value that starts with a minus sign must be taken as the value of --pan and not as another
    // option.
    EXPECT_DOUBLE_EQ(o.pan_pixels_per_s, -12.5);
    EXPECT_FLOAT_EQ(o.key_radiance, 20.0f);
}

TEST(SimOptions, BadCommandLinesAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Many numbers here would pass if they were narrowed before the range check. 4294967297 is
    // 2^32 + 1 and would become 1 in 32 bits, 18446744073709551616 is 2^64 and would wrap to 0,
    // 256 would become 0 in a byte, and -1e-300 would round to minus zero as a float, which is not
    // below 0. "100" is refused for --antibanding because the option takes the mains frequency,
    // not the flicker rate.
    const Case cases[] = {
        {{"--frames", "0"}, "bad value \"0\" for --frames (1 to 10000000)"},
        {{"--frames", "12x"}, "bad value \"12x\" for --frames"},
        {{"--frames", "-3"}, "bad value \"-3\" for --frames"},
        {{"--frames", "1e3"}, "bad value \"1e3\" for --frames"},
        {{"--frames", "4294967297"}, "bad value \"4294967297\" for --frames"},
        {{"--seed", "-1"}, "bad value \"-1\" for --seed"},
        {{"--seed", "18446744073709551616"}, "bad value \"18446744073709551616\" for --seed"},
        {{"--fps", "0.5"}, "bad value \"0.5\" for --fps (1 to 240 Hz)"},
        {{"--fps", "nan"}, "bad value \"nan\" for --fps"},
        {{"--fps", "inf"}, "bad value \"inf\" for --fps"},
        {{"--pan", "1e39"}, "bad value \"1e39\" for --pan (-10000 to 10000 frame pixels/s)"},
        {{"--pan", "-nan"}, "bad value \"-nan\" for --pan"},
        {{"--key", "1e39"}, "bad value \"1e39\" for --key (0.001 to 1e+06)"},
        {{"--key", "1e-50"}, "bad value \"1e-50\" for --key"},
        {{"--key", "0"}, "bad value \"0\" for --key"},
        {{"--noise", "0.5000001"}, "bad value \"0.5000001\" for --noise (0 to 0.5)"},
        {{"--noise", "-1e-300"}, "bad value \"-1e-300\" for --noise"},
        {{"--antibanding", "100"}, "(auto, off, 50, 60)"},
        {{"--sensor-ver", "256"}, "bad value \"256\" for --sensor-ver"},
        {{"--prop", "novalue"}, "(KEY=VALUE)"},
        {{"--prop", "=x"}, "(KEY=VALUE)"},
        {{"--log-level", "loud"}, "bad value \"loud\" for --log-level"},
        {{"--device", "phone"}, "(virtual, kernel)"},
        {{"--collect", "later"}, "(worker, inline)"},
        {{"--light", "moon"}, "(daylight, lamp50, lamp60, steady)"},
        {{"--seed"}, "--seed"},
        {{"--frames", "5", "--frames=6"}, "--frames is given more than once"},
        {{"--replay", "x.cap", "--fps", "60"}, "--fps does not apply to --replay"},
        {{"--trace", ""}, "--trace needs a value that is not empty"},
        {{"--scene", ""}, "--scene needs a value that is not empty"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh cli and an empty error, so an option seen in one case
        // cannot count as a repeat in the next, and an old message cannot satisfy the search
        // below.
        sim_cli cli;
        std::string error;
        EXPECT_FALSE(parse(c.args, &cli, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
        // The message itself carries no line break, not even at its end; whoever prints it adds
        // one.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(SimOptions, BoundsAreAcceptedAndAReplayPlaysItsWholeCaptureUnlessTold) {
    sim_cli cli;
    std::string error;
    ASSERT_TRUE(
        parse({"--pan", "-10000", "--key", "1e6", "--noise", "0.5", "--fps", "240", "--seed", "18446744073709551615"},
              &cli, &error))
        << error;
    EXPECT_DOUBLE_EQ(cli.run.pan_pixels_per_s, -10000.0);
    EXPECT_FLOAT_EQ(cli.run.key_radiance, 1e6f);
    EXPECT_FLOAT_EQ(cli.run.noise, 0.5f);
    EXPECT_EQ(cli.run.fps_q8, 240 * 256);
    // 2^64 - 1 is the largest seed, one below the value refused in the test above. It gets through
    // only if the number is read as unsigned 64-bit all the way.
    EXPECT_EQ(cli.run.seed, UINT64_MAX);
    sim_cli whole;
    ASSERT_TRUE(parse({"--replay", "x.cap"}, &whole, &error)) << error;
    // Zero frames stands for "not given" in a replay. It cannot be confused with a typed value,
    // because --frames 0 is refused.
    EXPECT_EQ(whole.run.frames, 0u);
    sim_cli told;
    ASSERT_TRUE(parse({"--replay", "x.cap", "--frames", "40"}, &told, &error)) << error;
    EXPECT_EQ(told.run.frames, 40u);
    sim_cli version;
    // --frames 0 is an error by itself, but --version on the same line makes the parse succeed.
    ASSERT_TRUE(parse({"--version", "--frames", "0"}, &version, &error));
    EXPECT_TRUE(version.version);
}

TEST(Captures, AWrittenCaptureReadsBackFrameForFrame) {
    const std::string path = temp_path("round.cap");
    FILE *f = fopen(path.c_str(), "w");
    capture_write_header(f);
    std::vector<capture_frame> written(3);
    for (uint32_t n = 0; n < 3; ++n) {
        capture_frame &c = written[n];
        // Clears the padding between fields as well as the fields, because the check at the end
        // compares whole structs byte by byte.
        memset(&c, 0, sizeof c);
        c.input.cur_line_cnt = 100 + n;
        c.input.cur_real_gain = 1.5f;
        c.input.sensor_ver = 9;
        c.input.Flicker = 1;
        for (int i = 0; i < 256; ++i) c.hist256[i] = uint32_t(i * 1000 + n);
        // The last bin is overwritten with the largest 32-bit count, which a reader that went
        // through a signed 32-bit number would lose.
        c.hist256[255] = 0xffffffffu;
        // One cell away from the start of the grid, with different row and column numbers, shows
        // up a reader that swaps the two or shifts the order of the fields.
        c.stats.long_glace.GlaceStatsNbOfSaturatedPixels[5][7] = 43920;
        c.stats.short_hist.HistStatsBlue.HighestCount = 77 + n;
        capture_write_frame(f, n, c.input, c.hist256, c.stats);
    }
    // Closing flushes the buffered text; capture_load opens the file by name and would otherwise
    // find it short.
    fclose(f);
    std::vector<capture_frame> read;
    std::string error;
    ASSERT_TRUE(capture_load(path.c_str(), &read, &error)) << error;
    unlink(path.c_str());
    ASSERT_EQ(read.size(), 3u);
    // A byte comparison demands that floats come back with the same bits, not merely close, and it
    // covers every field without naming any.
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(memcmp(&read[n], &written[n], sizeof(capture_frame)), 0) << n;
}

TEST(Captures, DamagedCapturesNameTheLineAtFault) {
    struct Case {
        const char *text;
        const char *message;
    };
    // The three cases fail at different stages: no header line, a frame line that cannot be read,
    // and a well-formed file with nothing to play. Lines are counted from 1 with the header
    // included, so the first line after it is reported as ":2:".
    const Case cases[] = {
        {"frame\tsomething\n", "not a pelkorii-sim capture"},
        {"# pelkorii-sim capture 1\n0\tzz\n", ":2: malformed frame line"},
        {"# pelkorii-sim capture 1\n# comment only\n", "no frames"},
    };
    for (const Case &c : cases) {
        const std::string path = temp_path("bad.cap");
        FILE *f = fopen(path.c_str(), "w");
        fputs(c.text, f);
        fclose(f);
        std::vector<capture_frame> frames;
        std::string error;
        EXPECT_FALSE(capture_load(path.c_str(), &frames, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
        unlink(path.c_str());
    }
    std::vector<capture_frame> frames;
    std::string error;
    EXPECT_FALSE(capture_load("/nonexistent/x.cap", &frames, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos);
    // On Linux a folder can be opened for reading with fopen and only the read fails. A loader
    // that checked the open alone would take the folder for an empty file and give the wrong
    // reason.
    const std::string folder = temp_path("folder.cap");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(capture_load(folder.c_str(), &frames, &error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    rmdir(folder.c_str());
}

namespace {

// Appends the number lowest byte first whatever the host's byte order, as OpenEXR files store it:
// 16384, or 0x4000, becomes the bytes 00 40 00 00.
void put_u32(std::string *s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xff));
}

// Writes one OpenEXR header attribute: name, zero byte, type, zero byte, size of the value, value.
// The zero bytes are pushed one by one because appending a C string leaves out its terminator. The
// size comes from the string's length, so values holding zero bytes must be built with an explicit
// length.
void put_attribute(std::string *s, const char *name, const char *type, const std::string &value) {
    *s += name;
    s->push_back('\0');
    *s += type;
    s->push_back('\0');
    put_u32(s, uint32_t(value.size()));
    *s += value;
}

// Both corners belong to the box, so a picture of width w that starts at 0 ends at w - 1.
std::string box(int32_t x_min, int32_t y_min, int32_t x_max, int32_t y_max) {
    std::string b;
    for (int32_t v : {x_min, y_min, x_max, y_max}) put_u32(&b, uint32_t(v));
    return b;
}

// The header of a scanline OpenEXR file of width x height half-float RGB pixels, and nothing after
// it: no line table, no pixels.
std::string exr_header_only(int32_t width, int32_t height) {
    std::string s = "\x76\x2f\x31\x01";
    // Format version 2 with no flag bits set, which means an ordinary single-part scanline file.
    put_u32(&s, 2);
    std::string channels;
    // The names go in alphabetical order, the order in which OpenEXR keeps a channel list.
    for (const char *c : {"B", "G", "R"}) {
        channels += c;
        channels.push_back('\0');
        put_u32(&channels, 1); // half
        put_u32(&channels, 0); // linear flag and reserved bytes
        // This and the next value are the horizontal and vertical sampling rates; 1 means a sample
        // for every pixel.
        put_u32(&channels, 1);
        put_u32(&channels, 1);
    }
    // An empty name ends the channel list. The zero byte pushed at the end of this function ends
    // the header in the same way.
    channels.push_back('\0');
    // The float 1.0 is 0x3f800000, stored lowest byte first. The length must be given because the
    // bytes begin with zeros, where a plain C string would end.
    const std::string one = std::string("\x00\x00\x80\x3f", 4);
    put_attribute(&s, "channels", "chlist", channels);
    put_attribute(&s, "compression", "compression", std::string(1, '\0'));
    put_attribute(&s, "dataWindow", "box2i", box(0, 0, width - 1, height - 1));
    put_attribute(&s, "displayWindow", "box2i", box(0, 0, width - 1, height - 1));
    put_attribute(&s, "lineOrder", "lineOrder", std::string(1, '\0'));
    put_attribute(&s, "pixelAspectRatio", "float", one);
    put_attribute(&s, "screenWindowCenter", "v2f", std::string(8, '\0'));
    put_attribute(&s, "screenWindowWidth", "float", one);
    s.push_back('\0');
    return s;
}

// A Radiance picture of flat (unencoded) RGBE pixels.
std::string radiance(const std::string &format, const std::string &resolution, size_t pixels, uint8_t mantissa,
                     uint8_t exponent) {
    // The blank line ends the header and the resolution line follows it. The pixel count is a
    // separate argument, so a caller can write fewer pixels than the resolution promises.
    std::string s = "#?RADIANCE\nFORMAT=" + format + "\n\n" + resolution + "\n";
    for (size_t i = 0; i < pixels; ++i)
        s += std::string{char(mantissa), char(mantissa), char(mantissa), char(exponent)};
    return s;
}

// Returns nothing because a failed ASSERT leaves its function with a bare return. That failure
// ends only this helper; the calling test runs on, already marked as failed.
void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Returns the reason for a failure, or an empty string. OpenEXR's C++ classes report errors by
// throwing, and catching here lets the test show the text with an ordinary assertion.
std::string write_multi_part_exr(const std::string &path) {
    try {
        std::vector<Imf::Header> headers(2, Imf::Header(4, 2));
        for (int i = 0; i < 2; ++i) {
            // Parts of a multi-part file need names that differ, and each header must state its
            // type.
            headers[size_t(i)].setName("part" + std::to_string(i));
            headers[size_t(i)].setType(Imf::SCANLINEIMAGE);
            headers[size_t(i)].channels().insert("Y", Imf::Channel(Imf::HALF));
        }
        Imf::MultiPartOutputFile file(path.c_str(), headers.data(), 2);
        for (int i = 0; i < 2; ++i) {
            Imf::OutputPart part(file, i);
            half pixels[8];
            for (half &p : pixels) p = 1.0f;
            Imf::FrameBuffer buffer;
            buffer.insert("Y", Imf::Slice(Imf::HALF, reinterpret_cast<char *>(pixels), sizeof(half), sizeof(half) * 4));
            part.setFrameBuffer(buffer);
            part.writePixels(2);
        }
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

} // namespace

// Every bad input the program can meet, each refused with one line on the standard error stream and
// exit 1 or 2 before it writes anything over an input; numbers at the ends of their ranges run.
TEST(SimProgram, BadInputsAreRefusedWithOneLineAndNoInputIsOverwritten) {
    const std::string dir = temp_path("inputs");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string picture = dir + "/picture.exr", capture = dir + "/run.cap", out = dir + "/out.tsv";
    ASSERT_EQ(write_multi_part_exr(dir + "/parts.exr"), "");
    {
        // A small single-part picture: the header of a 4 x 2 file written by the library itself.
        ImfHeader *header = ImfNewHeader();
        // The last two numbers are the highest column and row, not the size: 0 to 3 by 0 to 1
        // gives 4 x 2 pixels.
        ImfHeaderSetDataWindow(header, 0, 0, 3, 1);
        ImfHeaderSetDisplayWindow(header, 0, 0, 3, 1);
        ImfOutputFile *file = ImfOpenOutputFile(picture.c_str(), header, IMF_WRITE_RGBA);
        ImfDeleteHeader(header);
        ASSERT_NE(file, nullptr);
        ImfRgba pixels[8];
        for (ImfRgba &p : pixels) {
            // The pixels get the values 1 to 8 from their position in the array, converted once
            // and then copied to the other channels, so the picture is grey but not flat.
            ImfFloatToHalf(float(&p - pixels + 1), &p.r);
            p.g = p.b = p.a = p.r;
        }
        // The C interface counts its steps in pixels, not bytes: 1 along a line and 4 to the next
        // line.
        ImfOutputSetFrameBuffer(file, pixels, 1, 4);
        ImfOutputWritePixels(file, 2);
        // Closing completes the file, so it must come before the bytes are read for the comparison
        // at the end.
        ImfCloseOutputFile(file);
    }
    // 85 bytes: a header cut short after a data window of 2^30 x 2^30 pixels.
    std::string damaged = "\x76\x2f\x31\x01";
    put_u32(&damaged, 2);
    // The upper corner is included, so each side is 2^30 + 1 = 1073741825 pixels, the number the
    // expected message quotes.
    put_attribute(&damaged, "dataWindow", "box2i", box(0, 0, 1 << 30, 1 << 30));
    // The bytes so far number 45: 8 for the magic and version, 17 for the two names with their
    // zeros, 4 for the size and 16 for the box. Forty filler bytes follow, so the window can be
    // read in full but the header never ends properly.
    damaged.resize(85, '\x07');
    write_file(dir + "/damaged.exr", damaged);
    // This header is complete and well formed, so the declared size alone is the reason for
    // refusing it. At 6 bytes a pixel the picture would take about 1.6 GB.
    write_file(dir + "/huge.exr", exr_header_only(16384, 16384));
    write_file(dir + "/header-only.exr", exr_header_only(1024, 1024));
    // Ten pixels fill two lines of four and half of the third, so the damage is reported at
    // scanline 3 of 4.
    write_file(dir + "/truncated.hdr", radiance("32-bit_rle_rgbe", "-Y 4 +X 4", 10, 128, 128));
    // An exponent byte of 1 makes each channel about 200/256 x 2^-127, or 4.6e-39. That is not
    // zero, but it lies below the smallest normal float.
    write_file(dir + "/dim.hdr", radiance("32-bit_rle_rgbe", "-Y 4 +X 4", 16, 200, 1));
    // 100000 x 100000 is 10^10 pixels, more than a 32-bit count can hold, so the size must be
    // judged without wrapping.
    write_file(dir + "/vast.hdr", radiance("32-bit_rle_rgbe", "-Y 100000 +X 100000", 4, 128, 128));
    // All 16 pixels are present here and in the next file, so only the format, or the order of the
    // axes, can be the reason for refusal.
    write_file(dir + "/xyz.hdr", radiance("32-bit_rle_xyze", "-Y 4 +X 4", 16, 128, 128));
    write_file(dir + "/sideways.hdr", radiance("32-bit_rle_rgbe", "+X 4 -Y 4", 16, 128, 128));
    // A capture without frames is an error when loaded, yet the cases below expect the complaint
    // about the same file. The output names must therefore be compared before the capture is read.
    write_file(capture, "# pelkorii-sim capture 1\n");
    write_file(dir + "/run.toml", "builtin = \"outdoor-backlit\"\n");
    // Taken before the first run and compared after the last, so a change made by any of the runs
    // between them shows.
    const std::string picture_bytes = read_file(picture), capture_bytes = read_file(capture);
    // The folder spelt another way, to show that files are compared as files, not as names.
    const std::string again = dir + "/../" + dir.substr(dir.rfind('/') + 1);

    struct Case {
        std::vector<std::string> args;
        // Exit 2 goes with an output that names an input or another output, found from the command
        // line; exit 1 goes with a file that cannot be read or written.
        int status;
        std::string message; // a part of the one line on stderr; "" for a run that succeeds
        std::string stdout_path = "";
    };
    // /dev/full opens normally and fails on writing, and a short output may stay in a buffer until
    // it is flushed or closed, so errors at that point must be noticed too. The case pairing
    // --trace with --record names an out.tsv that does not exist yet, so the match cannot depend
    // on finding an existing file.
    const Case cases[] = {
        {{"--scene", dir + "/damaged.exr"}, 1, "declares 1073741825 x 1073741825 pixels"},
        {{"--scene", dir + "/huge.exr"}, 1, "declares 16384 x 16384 pixels"},
        {{"--scene", dir + "/header-only.exr"}, 1, "header-only.exr: "},
        {{"--scene", dir + "/parts.exr"}, 1, "a multi-part OpenEXR file (2 parts)"},
        {{"--scene", dir + "/truncated.hdr"}, 1, "truncated or damaged at scanline 3 of 4"},
        {{"--scene", dir + "/dim.hdr"}, 1, "cannot be scaled to the key"},
        {{"--scene", dir + "/vast.hdr"}, 1, "declares 100000 x 100000 pixels"},
        {{"--scene", dir + "/xyz.hdr"}, 1, "only RGBE Radiance pictures are read"},
        {{"--scene", dir + "/sideways.hdr"}, 1, "unsupported Radiance resolution line"},
        {{"--scene", picture, "--plot", picture}, 2, "--plot " + picture + " is the same file as --scene"},
        {{"--scene", "picture", "--scene-dir", dir, "--trace", again + "/picture.exr"},
         2,
         "is the same file as --scene"},
        {{"--replay", capture, "--trace", capture}, 2, "is the same file as --replay"},
        {{"--scenario", dir + "/run.toml", "--record", again + "/run.toml"}, 2, "is the same file as --scenario"},
        {{"--replay", capture, "--record", dir + "/./run.cap"}, 2, "is the same file as --replay"},
        {{"--trace", out, "--record", again + "/out.tsv"}, 2, "--trace " + out + " is the same file as"},
        {{"--scene", picture, "--video", again + "/picture.exr"}, 2, "is the same file as --scene"},
        {{"--trace", "/dev/full"}, 1, "/dev/full: No space left on device"},
        {{"--record", "/dev/full"}, 1, "/dev/full: No space left on device"},
        {{"--plot", "/dev/full"}, 1, "/dev/full: No space left on device"},
        {{}, 1, "standard output: No space left on device", "/dev/full"},
        {{"--plot", dir + "/missing/plot.png"}, 1, "missing/plot.png: No such file or directory"},
        {{"--trace", dir}, 1, "Is a directory"},
        {{"--scene", "indoor-50hz", "--noise", "0.5"}, 0, ""},
        {{"--scene", picture, "--pan", "-10000", "--key", "1e6", "--frames", "40"}, 0, ""},
        {{"--scene", picture, "--pan", "10000", "--key", "0.001"}, 0, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--frames", "3", "--collect", "inline", "--log-level", "silent"};
        // An option given twice is refused, so a case with its own --frames drops the default one.
        // The erase takes the first two entries, so "--frames" and its value must stay at the
        // front of the list.
        if (std::find(c.args.begin(), c.args.end(), "--frames") != c.args.end())
            args.erase(args.begin(), args.begin() + 2);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const program_run run = run_program(args, c.stdout_path);
        // Failures are labelled with the last argument. The case without arguments has none, and
        // back() on an empty vector is undefined, so its output path is used instead.
        const std::string what = c.args.empty() ? c.stdout_path : c.args.back();
        EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
        if (c.status == 0) {
            // The silent log level is what allows a successful run to be held to an empty error
            // stream.
            EXPECT_EQ(run.err, "") << what;
            continue;
        }
        EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": " << run.err;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // line begins with the program's name.
        EXPECT_EQ(run.err.rfind("pelkorii-sim: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        // Refused runs print no summary.
        EXPECT_EQ(run.out.find("settled"), std::string::npos) << run.out;
    }
    EXPECT_EQ(read_file(picture), picture_bytes);
    EXPECT_EQ(read_file(capture), capture_bytes);
    struct stat st;
    // The failed plot into a missing folder must not have created that folder.
    EXPECT_NE(stat((dir + "/missing").c_str(), &st), 0);
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// On a terminal 50 columns wide the bar never reaches the last column, and the library's log lines
// start on a line of their own instead of running into the bar.
TEST(SimProgram, TheProgressBarFitsTheTerminalAndLogLinesGoAboveIt) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The same flag is used when the child opens its side.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Both this call and unlockpt must succeed before the other side of the terminal can be
    // opened.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string side = ptsname(terminal);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 50;
    // The width is set before the program starts, so even its first look at the terminal finds 50
    // columns.
    ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    std::vector<std::string> args = {PELKORII_SIM_PROGRAM, "--scene", "indoor-50hz", "--frames", "300",
                                     "--collect",          "inline",  "--log-level", "info",     "--quiet"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    // posix_spawn finds the end of the list by this null pointer, as it is given no count.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Only the error stream goes to the terminal, so the text read below holds the bar and the log
    // lines and nothing from standard output.
    posix_spawn_file_actions_addopen(&actions, 2, side.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and 0 means success. It does
    // not search PATH, so the first argument must be a path to the program.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Read until the program has exited and the terminal holds nothing more.
    std::string text;
    int status = 0;
    // Output is drained while the program runs, since a full terminal buffer would block its
    // writes. The exit is checked only when a poll brings no data, and after the exit is seen the
    // loop polls once more before it ends, so text written just before the exit is still
    // collected.
    for (bool running = true;;) {
        struct pollfd p = {terminal, POLLIN, 0};
        // Once the child's side is closed poll can report a hang-up without data. Testing for
        // POLLIN lets that fall through to the exit check.
        if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char chunk[4096];
            const ssize_t got = read(terminal, chunk, sizeof chunk);
            if (got > 0) {
                text.append(chunk, size_t(got));
                continue;
            }
        }
        if (!running) break;
        running = waitpid(pid, &status, WNOHANG) == 0;
    }
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("100% frame 300/300"), std::string::npos) << text;
    size_t log_lines = 0, bars = 0;
    size_t start = 0;
    while (start < text.size()) {
        // The text is cut at carriage returns as well as line feeds, so each redrawing of the bar
        // is measured by itself. A return followed by a feed gives an empty piece, which matches
        // neither test below.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        // The three-byte sequence that erases to the end of the line takes up no column, so it is
        // removed before the width is measured.
        for (size_t k; (k = piece.find("\033[K")) != std::string::npos;) piece.erase(k, 3);
        const bool bar = piece.find("% frame ") != std::string::npos;
        if (bar) {
            ++bars;
            // At most 49 characters are allowed, which leaves the last of the 50 columns free.
            EXPECT_LT(piece.size(), 50u) << "wider than the terminal: " << piece;
        }
        if (piece.find("pelkorii_") != std::string::npos) {
            ++log_lines;
            // A piece holding both marks means a log line was written after the bar without a line
            // break or return between them.
            EXPECT_FALSE(bar) << "log line run into the bar: " << piece;
        }
        start = end + 1;
    }
    // Without this count the check on log lines would pass even if none had been printed.
    EXPECT_GE(log_lines, 1u) << text;
    EXPECT_GE(bars, 50u) << text; // about one drawing a percent
}
