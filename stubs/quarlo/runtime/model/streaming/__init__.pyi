"""The streaming coordinator lives in quarlo.runtime.model.streaming.coordinator."""

