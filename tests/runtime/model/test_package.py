import importlib
import subprocess
import sys

import quarlo.runtime.model as pkg

DEFINED_IN = {
    "CostInfo": "contracts.cost", "CostTracker": "cost.tracker", "ChatMessage": "contracts.messages",
    "ContentPart": "contracts.messages", "DefaultModelSelector": "selection.default",
    "FinishReason": "contracts.finish_reason", "MessageRole": "contracts.messages",
    "ModelCapability": "contracts.capability", "ModelInfo": "contracts.metadata",
    "ModelMetadataRegistry": "metadata.registry", "ModelRequest": "contracts.request",
    "ModelResponse": "contracts.response", "ModelRuntime": "runtime", "ModelRuntimeError": "contracts.errors",
    "ModelRuntimeInterface": "interface", "ModelRuntimeRegistrar": "registrar",
    "ModelSelectionError": "contracts.errors", "ModelSelectionStrategy": "selection.strategies",
    "ModelSelector": "selection.selector", "ModelStreamChunk": "contracts.streaming",
    "ModelPricing": "contracts.cost", "ModelUnavailableError": "contracts.errors",
    "NoModelAvailableError": "contracts.errors", "PricingModel": "contracts.cost",
    "RequestTransformationError": "contracts.errors", "ResponseAdaptationError": "contracts.errors",
    "SelectedModel": "selection.selector", "StreamingCoordinator": "streaming.coordinator",
    "StreamingError": "contracts.errors", "StreamOptions": "contracts.streaming", "TokenDetails": "contracts.usage",
    "TokenUsage": "contracts.usage", "TokenUsageTracker": "tokens.tracker", "ToolCall": "contracts.messages",
    "ToolCallDelta": "contracts.messages", "ToolDefinition": "contracts.messages",
}


def test_surface_is_the_defining_modules_objects():
    assert pkg.__all__ == list(DEFINED_IN)
    for name, module in DEFINED_IN.items():
        assert getattr(pkg, name) is getattr(importlib.import_module("quarlo.runtime.model." + module), name)
    from quarlo.core.types import ToolCall
    assert pkg.ToolCall is ToolCall


def test_not_on_the_surface():
    for name in ("CostCalculator", "TokenCounter", "CostRecord", "CostEstimate", "DefaultTokenCounter",
                 "RequestTransformer", "ResponseAdapter", "StreamingAdapter", "parse_structured", "ImageUrl"):
        assert not hasattr(pkg, name), name


def test_importing_the_package_loads_its_modules():
    code = ("import sys, quarlo.runtime.model; "
            "print(all(m in sys.modules for m in ('quarlo.runtime.model.runtime', 'quarlo.runtime.model.registrar',"
            " 'quarlo.runtime.model.tokens.tracker', 'quarlo.runtime.model.streaming.coordinator')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"
