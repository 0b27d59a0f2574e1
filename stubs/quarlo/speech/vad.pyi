"""Voice-activity detection over raw 16-bit little-endian PCM frames."""
import abc

__all__ = ["VoiceActivityDetector", "EnergyVAD"]

class VoiceActivityDetector(abc.ABC):
    """Decides whether a frame of raw 16-bit little-endian PCM holds speech."""
    @abc.abstractmethod
    def is_speech(self, frame: bytes) -> bool:
        """True when `frame` is judged to hold speech."""

class EnergyVAD(VoiceActivityDetector):
    """Speech when the frame's root mean square, divided by 32768, is at least the threshold."""
    def __init__(self, threshold: float = 0.01) -> None: ...
    @property
    def _threshold(self) -> float: ...
    def is_speech(self, frame: bytes) -> bool:
        """True when the frame's normalised RMS loudness is at least the threshold; False for a frame without a whole sample."""
