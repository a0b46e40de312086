"""The "fbank-stats-v1" speaker embedder and the enrolment's downmix and
resampling, written with numpy from their description in
docs/architecture.md, as the reference the voice tests and the embedder
benchmark compare with.

    python fbank_reference.py SAMPLES RATE CHANNELS

reads SAMPLES (raw signed 16-bit little-endian, interleaved), mixes and
resamples them as the enrolment does and prints the embedding as one JSON
array (empty when the sample is too short or too quiet).
"""

import json
import sys

import numpy as np

FRAME, SHIFT, NFFT, BANDS, RATE = 400, 160, 512, 40, 16000


def to_mono_16k(samples: np.ndarray, rate: int, channels: int) -> np.ndarray:
    """Average of the channels of each complete frame, then linear
    interpolation to 16 kHz, rounded half away from zero and clamped."""
    frames = len(samples) // channels
    mono = samples[: frames * channels].reshape(frames, channels).astype(np.float64).sum(axis=1) / channels
    if rate != RATE:
        n_out = frames * RATE // rate
        position = np.arange(n_out, dtype=np.int64) * rate
        index = position // RATE
        frac = (position % RATE) / RATE
        following = np.minimum(index + 1, frames - 1)
        mono = mono[index] + (mono[following] - mono[index]) * frac
    rounded = np.sign(mono) * np.floor(np.abs(mono) + 0.5)
    return np.clip(rounded, -32768, 32767).astype(np.int16)


def mel_filters() -> np.ndarray:
    mel = lambda hz: 2595.0 * np.log10(1.0 + hz / 700.0)
    low, high = mel(20.0), mel(7600.0)
    corners = 700.0 * (10.0 ** ((low + (high - low) * np.arange(BANDS + 2) / (BANDS + 1)) / 2595.0) - 1.0)
    hz = np.arange(NFFT // 2 + 1) * RATE / NFFT
    left, centre, right = corners[:-2, None], corners[1:-1, None], corners[2:, None]
    return np.maximum(0.0, np.minimum((hz - left) / (centre - left), (right - hz) / (right - centre)))


FILTERS = mel_filters()
WINDOW = np.hamming(FRAME)


def embed(samples: np.ndarray) -> np.ndarray:
    x = samples.astype(np.float64) / 32768.0
    if len(x) < FRAME:
        return np.zeros(0)
    count = 1 + (len(x) - FRAME) // SHIFT
    frames = np.lib.stride_tricks.sliding_window_view(x, FRAME)[::SHIFT][:count]
    frames = frames - frames.mean(axis=1, keepdims=True)
    voiced = frames[np.sqrt((frames**2).mean(axis=1)) >= 0.003]
    if len(voiced) < 50:
        return np.zeros(0)
    emphasised = np.concatenate([voiced[:, :1], voiced[:, 1:] - 0.97 * voiced[:, :-1]], axis=1)
    power = np.abs(np.fft.rfft(emphasised * WINDOW, NFFT)) ** 2
    logs = np.log(power @ FILTERS.T + 1e-10)
    stats = np.concatenate([logs.mean(axis=0), logs.std(axis=0)])
    return stats / np.linalg.norm(stats)


def main(path: str, rate: int, channels: int) -> None:
    samples = np.fromfile(path, dtype="<i2")
    print(json.dumps([float(v) for v in embed(to_mono_16k(samples, rate, channels))]))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
