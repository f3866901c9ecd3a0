// An AlertPresenter that records each alert and answers when the test says, never in a modal loop.
#pragma once

#include <QList>
#include <QStringList>

#include <optional>

#include "Kestrix/Support/AlertPresenter.h"

namespace kestrix::apptest {

class RecordingAlerts : public app::AlertPresenter {
public:
    struct Shown {
        int id;
        app::Alert alert;
        Answer answer;
        bool open = true;
    };

    int present(const app::Alert& alert, Answer answer) override {
        shown.push_back({++lastID_, alert, std::move(answer)});
        return lastID_;
    }
    void dismiss(int id) override {
        for (auto& s : shown) {
            if (s.id == id) s.open = false;
        }
    }

    // The alert still up that came last.
    std::optional<app::Alert> current() const {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (it->open) return it->alert;
        }
        return std::nullopt;
    }
    // Chooses button `index` (-1: closes it otherwise) on the alert still up that came last.
    void answer(int index) {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (!it->open) continue;
            it->open = false;
            Answer call = it->answer;
            call(index);
            return;
        }
        qFatal("no alert is up to answer");
    }
    QStringList messages() const {
        QStringList out;
        for (const auto& s : shown) out << s.alert.message;
        return out;
    }

    QList<Shown> shown;

private:
    int lastID_ = 0;
};

}  // namespace kestrix::apptest
