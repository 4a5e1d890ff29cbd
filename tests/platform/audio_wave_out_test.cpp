// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The wave output over SDL2, played through SDL's disk driver into a file that
// the tests read back: a looping block plays from memory pass after pass, a
// change written into the half ahead is heard in that pass, the loop count is
// honoured and silence follows, reset silences at once and hands the header
// back, the header and the device are refused back while a block plays, and
// refused opens give a non-zero result. The play position counts the block's
// samples the device took, also when the device runs at twice real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi.h"

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kCallbackSamples = 2048;
// How far the device's reads may run ahead of what the file shows: one
// callback being filled and what stdio still buffers (8 KiB).
constexpr std::size_t kFileLag = kCallbackSamples + 4096;

std::atomic<int> doneCount{0};
std::atomic<DWORD_PTR> doneHeader{0};

void CALLBACK Notified(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (message == WOM_DONE && instance == 0x1234) {
        doneHeader = param1;
        ++doneCount;
    }
}

WAVEFORMATEX LoopFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 88200;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    return format;
}

// The disk driver is chosen before SDL starts, by the test itself.
class DiskDriver : public ::testing::Environment {
public:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "disk", 1); }
};
const auto *const diskDriver = ::testing::AddGlobalTestEnvironment(new DiskDriver);

class WaveOut : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("tavrek_wave_out_" + std::to_string(getpid()) + "_" + info->name() + ".raw");
        std::filesystem::remove(path_);
        // Read by the disk driver when the device opens.
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        doneCount = 0;
        doneHeader = 0;
    }
    void TearDown() override {
        if (device_ != nullptr) {
            waveOutReset(device_);
            waveOutClose(device_);
        }
        if (!HasFailure()) {
            std::filesystem::remove(path_);
        }
    }

    void Open() {
        const WAVEFORMATEX format = LoopFormat();
        ASSERT_EQ(waveOutOpen(&device_, 0, &format, reinterpret_cast<DWORD_PTR>(&Notified), 0x1234,
                              CALLBACK_FUNCTION),
                  0u);
    }
    void Close() {
        ASSERT_EQ(waveOutClose(device_), 0u);
        device_ = nullptr;
    }
    // A looping block over `samples`, prepared and written.
    void Play(std::vector<std::int16_t> &samples, DWORD loops) {
        header_ = WAVEHDR{};
        header_.lpData = reinterpret_cast<LPSTR>(samples.data());
        header_.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(std::int16_t));
        header_.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        header_.dwLoops = loops;
        ASSERT_EQ(waveOutPrepareHeader(device_, &header_, sizeof header_), 0u);
        ASSERT_EQ(waveOutWrite(device_, &header_, sizeof header_), 0u);
    }

    std::vector<std::int16_t> Recording() const {
        std::vector<std::int16_t> samples(std::filesystem::file_size(path_) / 2);
        std::ifstream in(path_, std::ios::binary);
        in.read(reinterpret_cast<char *>(samples.data()),
                static_cast<std::streamsize>(samples.size() * 2));
        return samples;
    }
    std::size_t RecordedSamples() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        return error ? 0 : size / 2;
    }
    // Index of the first non-zero sample: where the block begins.
    std::size_t WaitForBlockStart() const {
        for (;;) {
            const std::vector<std::int16_t> samples = Recording();
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (samples[i] != 0) {
                    return i;
                }
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    void WaitForRecorded(std::size_t count) const {
        while (RecordedSamples() < count) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

    std::filesystem::path path_;
    HWAVEOUT device_ = nullptr;
    WAVEHDR header_{};
};

std::vector<std::int16_t> Numbered(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(1 + i % 30000);
    }
    return samples;
}

TEST_F(WaveOut, LoopingBlockPlaysItsPassesInOrderThenSilenceAndHandsTheHeaderBack) {
    constexpr std::size_t kLength = 3001;  // not a multiple of the callback
    constexpr DWORD kPasses = 3;
    std::vector<std::int16_t> samples = Numbered(kLength);
    Open();
    Play(samples, kPasses);
    while (doneCount.load() == 0) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(doneCount.load(), 1);
    EXPECT_EQ(doneHeader.load(), reinterpret_cast<DWORD_PTR>(&header_));
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), 0u);
    EXPECT_EQ(header_.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    const std::size_t start = WaitForBlockStart();
    const std::size_t end = start + kPasses * kLength;
    WaitForRecorded(end + kFileLag + 4 * kCallbackSamples);
    Close();

    const std::vector<std::int16_t> played = Recording();
    ASSERT_GE(played.size(), end + 4 * kCallbackSamples);
    for (std::size_t k = 0; k < kPasses * kLength; ++k) {
        ASSERT_EQ(played[start + k], samples[k % kLength]) << "played sample " << k;
    }
    for (std::size_t i = end; i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "after the last pass, sample " << i - end;
    }
}

// The device re-reads the memory on every pass: a new second half written
// while the device plays the first half is what that pass plays.
TEST_F(WaveOut, ChangeWrittenIntoTheHalfAheadIsHeardInThatPass) {
    constexpr std::size_t kLength = 32768;
    constexpr std::size_t kHalf = kLength / 2;
    constexpr DWORD kPasses = 8;
    std::vector<std::int16_t> samples(kLength);
    std::fill(samples.begin(), samples.begin() + kHalf, 100);
    std::fill(samples.begin() + kHalf, samples.end(), 200);
    Open();
    Play(samples, kPasses);
    const std::size_t start = WaitForBlockStart();

    // Writes a new value into the second half early in a pass, and keeps it as
    // the test's case once the file shows that the device was still in the
    // first half afterwards; otherwise tries again in a later pass.
    std::int16_t value = 300;
    std::size_t changedPass = 0;
    std::size_t firstTry = 0;
    bool confirmed = false;
    while (!confirmed) {
        const std::size_t position = RecordedSamples() - start;
        const std::size_t pass = position / kLength;
        ASSERT_LT(pass, kPasses - 1u) << "no pass was early enough to change";
        if (position % kLength >= kHalf / 4) {
            std::this_thread::sleep_for(milliseconds(2));
            continue;
        }
        if (firstTry == 0) {
            firstTry = pass;
        }
        for (std::size_t i = kHalf; i < kLength; ++i) {
            std::atomic_ref<std::int16_t>(samples[i]).store(value, std::memory_order_relaxed);
        }
        const std::size_t after = RecordedSamples() - start;
        if (after / kLength == pass && after % kLength + kFileLag < kHalf) {
            confirmed = true;
            changedPass = pass;
        } else {
            ++value;
            while ((RecordedSamples() - start) / kLength == pass) {
                std::this_thread::sleep_for(milliseconds(2));
            }
        }
    }
    while (doneCount.load() == 0) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    WaitForRecorded(start + kPasses * kLength + kFileLag);
    Close();

    const std::vector<std::int16_t> played = Recording();
    ASSERT_GE(played.size(), start + kPasses * kLength);
    for (std::size_t pass = 0; pass < kPasses; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const std::int16_t *at = &played[start + pass * kLength];
        const std::int16_t expected = pass >= changedPass ? value : 200;
        for (std::size_t i = 0; i < kHalf; ++i) {
            ASSERT_EQ(at[i], 100) << "first half, sample " << i;
        }
        // Between an unconfirmed try and the confirmed one the half may mix.
        if (pass < firstTry || pass >= changedPass) {
            for (std::size_t i = kHalf; i < kLength; ++i) {
                ASSERT_EQ(at[i], expected) << "second half, sample " << i - kHalf;
            }
        }
    }
}

TEST_F(WaveOut, ResetSilencesAtOnceAndHandsTheHeaderBack) {
    std::vector<std::int16_t> samples = Numbered(4410);
    Open();
    Play(samples, 100000);
    const std::size_t start = WaitForBlockStart();
    WaitForRecorded(start + 3 * kCallbackSamples);

    const std::size_t atReset = RecordedSamples();
    EXPECT_EQ(waveOutReset(device_), 0u);
    EXPECT_EQ(header_.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(doneCount.load(), 1);
    EXPECT_EQ(doneHeader.load(), reinterpret_cast<DWORD_PTR>(&header_));
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), 0u);
    WaitForRecorded(atReset + kFileLag + 4 * kCallbackSamples);
    Close();

    const std::vector<std::int16_t> played = Recording();
    for (std::size_t k = 0; start + k < atReset; ++k) {
        ASSERT_EQ(played[start + k], samples[k % samples.size()]) << "played sample " << k;
    }
    for (std::size_t i = atReset + kFileLag; i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "after the reset, sample " << i - atReset;
    }
}

TEST_F(WaveOut, HeaderAndDeviceAreRefusedBackWhileTheBlockPlays) {
    std::vector<std::int16_t> samples = Numbered(4410);
    Open();
    Play(samples, 100000);
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(device_), WAVERR_STILLPLAYING);
    EXPECT_NE(header_.dwFlags & WHDR_PREPARED, 0u);
    // Still playing after the refusals.
    const std::size_t start = WaitForBlockStart();
    WaitForRecorded(start + 2 * kCallbackSamples);
    EXPECT_EQ(doneCount.load(), 0);

    EXPECT_EQ(waveOutReset(device_), 0u);
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), 0u);
    EXPECT_EQ(header_.dwFlags & WHDR_PREPARED, 0u);
    Close();
}

TEST_F(WaveOut, UnpreparedHeaderIsNotPlayed) {
    std::vector<std::int16_t> samples = Numbered(100);
    Open();
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = 200;
    EXPECT_NE(waveOutWrite(device_, &header, sizeof header), 0u);
    EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
    Close();
}

TEST_F(WaveOut, RefusedOpensGiveANonZeroResult) {
    struct Case {
        const char *name;
        UINT deviceId;
        void (*change)(WAVEFORMATEX &);
    };
    const Case cases[] = {
        {"device 1", 1, [](WAVEFORMATEX &) {}},
        {"mapper", WAVE_MAPPER, [](WAVEFORMATEX &) {}},
        {"stereo", 0,
         [](WAVEFORMATEX &f) {
             f.nChannels = 2;
             f.nBlockAlign = 4;
             f.nAvgBytesPerSec = 176400;
         }},
        {"8 bits", 0,
         [](WAVEFORMATEX &f) {
             f.wBitsPerSample = 8;
             f.nBlockAlign = 1;
             f.nAvgBytesPerSec = 44100;
         }},
        {"22050 Hz", 0,
         [](WAVEFORMATEX &f) {
             f.nSamplesPerSec = 22050;
             f.nAvgBytesPerSec = 44100;
         }},
        {"not PCM", 0, [](WAVEFORMATEX &f) { f.wFormatTag = 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX format = LoopFormat();
        c.change(format);
        HWAVEOUT handle = nullptr;
        EXPECT_NE(waveOutOpen(&handle, c.deviceId, &format, 0, 0, CALLBACK_NULL), 0u);
        EXPECT_EQ(handle, nullptr);
    }
    // The refusals leave the device free; a second open of an open device is
    // refused as well.
    Open();
    HWAVEOUT second = nullptr;
    const WAVEFORMATEX format = LoopFormat();
    EXPECT_NE(waveOutOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), 0u);
    EXPECT_EQ(second, nullptr);
    Close();
    EXPECT_NE(waveOutClose(device_), 0u);
}

// The disk driver sleeps 23 ms per callback of 46 ms of samples: a device
// whose clock runs about twice as fast as the system clock. The position is
// the block's samples the device took, in samples or in bytes as asked, not
// the time since the write; a reset brings it back to 0.
TEST_F(WaveOut, PositionCountsTheSamplesTheDeviceTookAtItsOwnPace) {
    setenv("SDL_DISKAUDIODELAY", "23", 1);
    std::vector<std::int16_t> samples = Numbered(44100);
    Open();
    unsetenv("SDL_DISKAUDIODELAY");
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device_, &time, sizeof time), 0u);
    EXPECT_EQ(time.u.sample, 0u) << "a position before any block";

    const auto written = std::chrono::steady_clock::now();
    Play(samples, 100000);
    const std::size_t start = WaitForBlockStart();
    WaitForRecorded(start + 3 * 44100);
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device_, &time, sizeof time), 0u);
    const std::size_t recorded = RecordedSamples() - start;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
    EXPECT_EQ(time.wType, static_cast<UINT>(TIME_SAMPLES));
    // The file lags the device's reads by what is still buffered.
    EXPECT_GE(time.u.sample, recorded);
    EXPECT_LE(time.u.sample, recorded + kFileLag);
    // On the system clock it would be about half as far.
    EXPECT_GT(time.u.sample, 1.5 * 44100 * seconds);

    MMTIME bytes{};
    bytes.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(device_, &bytes, sizeof bytes), 0u);
    EXPECT_EQ(bytes.wType, static_cast<UINT>(TIME_BYTES));
    EXPECT_GE(bytes.u.cb, 2 * time.u.sample);

    EXPECT_EQ(waveOutReset(device_), 0u);
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device_, &time, sizeof time), 0u);
    EXPECT_EQ(time.u.sample, 0u) << "a reset starts the position again";

    EXPECT_NE(waveOutGetPosition(device_, &time, sizeof time - 1), 0u);
    EXPECT_NE(waveOutGetPosition(device_, nullptr, sizeof time), 0u);
    EXPECT_NE(waveOutGetPosition(reinterpret_cast<HWAVEOUT>(&time), &time, sizeof time), 0u);
    EXPECT_EQ(waveOutUnprepareHeader(device_, &header_, sizeof header_), 0u);
    const HWAVEOUT closed = device_;
    Close();
    EXPECT_NE(waveOutGetPosition(closed, &time, sizeof time), 0u) << "a closed device";
}

TEST_F(WaveOut, DeviceZeroIsListedWithANulTerminatedName) {
    EXPECT_GE(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSA caps;
    std::memset(&caps, 0x55, sizeof caps);
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), 0u);
    const std::size_t length = strnlen(caps.szPname, sizeof caps.szPname);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, sizeof caps.szPname);
    EXPECT_NE(waveOutGetDevCapsA(1, &caps, sizeof caps), 0u);
}

}  // namespace
