// A window for the rules in plain C++: the controls' contents are fields that a test sets, and
// what the rules ask of the window (device lists, check marks, boxes, reports, posted notices)
// is recorded. No toolkit: the posted notices wait in a queue until the test delivers them.
#pragma once

#include "output_check.h"
#include "tone_window.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantor::test {

// A box as the rules asked for it.
struct RequestedBox {
    std::string text;
    std::string caption;
    BoxIcon icon = BoxIcon::None;
    BoxKind kind = BoxKind::Application;
};

// A notice as the audio layer posted it, with the thread it was posted from.
struct PostedNotice {
    WaveMessage message;
    std::thread::id thread;
};

class FakeView : public ToneWindowView {
public:
    // The controls as the window starts (wave16.ui): frequency 250, amplitude 32000, both
    // channels, the slider at 10, an empty selector, no check mark.
    std::string frequency = "250";
    std::string amplitude = "32000";
    ChannelChoice channels = ChannelChoice::Both;
    int slider = 10;
    std::vector<std::string> devices;
    int selection = -1;
    bool checked22050 = false;
    bool checked44100 = false;

    int deviceListFills = 0;
    std::vector<RequestedBox> boxes;
    std::vector<std::vector<std::string>> reports;
    std::vector<vantor::check::CheckSettings> checks; // the output checks shown, in order
    // Runs while a box is shown (as the box's modal loop would), before ShowBox returns.
    std::function<void(const RequestedBox&)> whileBoxShown;
    // Runs while the report is shown.
    std::function<void()> whileReportShown;

    // The notices posted so far, oldest first; the queue is emptied.
    std::vector<PostedNotice> takePosted() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }

    std::string FrequencyText() override { return frequency; }
    std::string AmplitudeText() override { return amplitude; }
    ChannelChoice SelectedChannels() override { return channels; }
    int SliderPosition() override { return slider; }
    int DeviceSelection() override { return selection; }
    void FillDeviceList(const std::vector<std::string>& names, int selected) override {
        devices = names;
        selection = selected;
        ++deviceListFills;
    }
    void SetRateChecks(bool c22050, bool c44100) override {
        checked22050 = c22050;
        checked44100 = c44100;
    }
    BoxButton ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                      BoxKind kind) override {
        boxes.push_back(RequestedBox{text, caption, icon, kind});
        if (whileBoxShown) {
            whileBoxShown(boxes.back());
        }
        return BoxButton::Ok;
    }
    void ShowOutputCheck(const vantor::check::CheckSettings& settings) override {
        checks.push_back(settings);
    }
    void ShowReport(const std::vector<std::string>& lines) override {
        reports.push_back(lines);
        if (whileReportShown) {
            whileReportShown();
        }
    }
    void PostWaveMessage(const WaveMessage& message) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(PostedNotice{message, std::this_thread::get_id()});
    }

private:
    std::mutex mutex_;
    std::vector<PostedNotice> posted_;
};

} // namespace vantor::test
