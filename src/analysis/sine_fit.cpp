#include "sine_fit.h"

#include <array>
#include <complex>

namespace vantor::analysis {

namespace {

template <std::size_t N> using Matrix = std::array<std::array<double, N>, N>;

// Solves a small symmetric system by elimination with partial pivoting; false when singular.
template <std::size_t N>
bool Solve(Matrix<N> a, std::array<double, N> b, std::array<double, N>& x) {
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < N; ++row) {
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) {
                pivot = row;
            }
        }
        if (a[pivot][col] == 0.0) {
            return false;
        }
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t row = col + 1; row < N; ++row) {
            const double factor = a[row][col] / a[col][col];
            for (std::size_t k = col; k < N; ++k) {
                a[row][k] -= factor * a[col][k];
            }
            b[row] -= factor * b[col];
        }
    }
    for (std::size_t col = N; col-- > 0;) {
        double sum = b[col];
        for (std::size_t k = col + 1; k < N; ++k) {
            sum -= a[col][k] * x[k];
        }
        x[col] = sum / a[col][col];
    }
    return true;
}

// Calls visit(t, cos(w t), sin(w t), x) for every frame of the stretch; the cosine and sine
// come from a rotation, which stays within 1e-11 over ten minutes of frames.
template <typename Visit>
void ForEachFrame(const ChannelStretch& stretch, double omega, double centre, Visit visit) {
    const double t0 = static_cast<double>(stretch.first) - centre;
    std::complex<double> turn = std::polar(1.0, omega * t0);
    const std::complex<double> step = std::polar(1.0, omega);
    for (int64_t n = stretch.first; n < stretch.last; ++n) {
        visit(static_cast<double>(n) - centre, turn.real(), turn.imag(), stretch.at(n));
        turn *= step;
    }
}

void MeasureResidual(const ChannelStretch& stretch, SineFit& fit) {
    double sum = 0;
    ForEachFrame(stretch, fit.omega, fit.centre, [&](double, double c, double s, double x) {
        const double r = x - fit.cosine * c - fit.sine * s - fit.offset;
        sum += r * r;
    });
    fit.residualPower = stretch.frames() > 0 ? sum / static_cast<double>(stretch.frames()) : 0;
}

double Centre(const ChannelStretch& stretch) {
    return (static_cast<double>(stretch.first) + static_cast<double>(stretch.last - 1)) / 2;
}

// One Gauss-Newton step of the four-parameter fit; false when it cannot be taken.
bool RefineOnce(const ChannelStretch& stretch, SineFit& fit) {
    Matrix<4> normal{};
    std::array<double, 4> right{};
    ForEachFrame(stretch, fit.omega, fit.centre, [&](double t, double c, double s, double x) {
        const std::array<double, 4> column{c, s, 1.0, t * (fit.sine * c - fit.cosine * s)};
        const double r = x - fit.cosine * c - fit.sine * s - fit.offset;
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = i; j < 4; ++j) {
                normal[i][j] += column[i] * column[j];
            }
            right[i] += column[i] * r;
        }
    });
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            normal[i][j] = normal[j][i];
        }
    }
    std::array<double, 4> delta{};
    if (!Solve(normal, right, delta)) {
        return false;
    }
    fit.cosine += delta[0];
    fit.sine += delta[1];
    fit.offset += delta[2];
    fit.omega += delta[3];
    // A step below a billionth of the frequency changes no figure the analysis reports.
    return std::fabs(delta[3]) > 1e-9 * std::fabs(fit.omega);
}

} // namespace

SineFit FitAtFrequency(const ChannelStretch& stretch, double omega) {
    SineFit fit;
    fit.omega = omega;
    fit.centre = Centre(stretch);
    Matrix<3> normal{};
    std::array<double, 3> right{};
    ForEachFrame(stretch, omega, fit.centre, [&](double, double c, double s, double x) {
        const std::array<double, 3> column{c, s, 1.0};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                normal[i][j] += column[i] * column[j];
            }
            right[i] += column[i] * x;
        }
    });
    std::array<double, 3> solution{};
    if (stretch.frames() >= 3 && Solve(normal, right, solution)) {
        fit.cosine = solution[0];
        fit.sine = solution[1];
        fit.offset = solution[2];
    }
    MeasureResidual(stretch, fit);
    return fit;
}

SineFit FitSine(const ChannelStretch& stretch, double omega) {
    SineFit fit = FitAtFrequency(stretch, omega);
    if (stretch.frames() < 8 || fit.amplitude() == 0.0) {
        return fit;
    }
    const SineFit start = fit;
    for (int step = 0; step < 8 && RefineOnce(stretch, fit); ++step) {
    }
    // A step that ran away (a stretch too short or too noisy to tell the frequency) keeps the
    // played one.
    if (!(std::fabs(fit.omega - omega) < 0.5 * omega)) {
        return start;
    }
    return FitAtFrequency(stretch, fit.omega);
}

} // namespace vantor::analysis
