// The destination's capacity as a 116 px ring: a faint track, an arc from the top clockwise in
// the capacity colour, the rounded percentage and "used" in the middle. Spoken as "Destination
// capacity" with the value "{n} percent used" (n truncated) or "Unknown".
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace kestrix::app {

class CapacityRing : public QWidget {
    Q_OBJECT
public:
    explicit CapacityRing(QWidget* parent = nullptr);

    void setValues(std::optional<double> fraction, std::optional<std::int64_t> used,
                   std::optional<std::int64_t> total);
    void setAnimated(bool animated) { animated_ = animated; }

    std::optional<double> fraction() const { return fraction_; }
    // The shown figure: "86%", or "—" without a fraction.
    QString percentText() const;
    // What assistive technologies read.
    QString accessibleValue() const;
    // The share of the circle the arc covers: the fraction kept within 0.005 and 1.
    static double arcSpan(double fraction);

    QSize sizeHint() const override { return {116, 116}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction_;
    std::optional<std::int64_t> used_;
    std::optional<std::int64_t> total_;
    double shown_ = 0;  // the arc as currently drawn, while it animates towards fraction_
    bool animated_ = true;
    QVariantAnimation animation_;
};

// Registers the ring's accessibility interface (once, at start-up).
void installCapacityRingAccessibility();

}  // namespace kestrix::app
