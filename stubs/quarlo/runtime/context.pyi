"""RuntimeContext: the state of one request as it passes through the request pipeline."""
import datetime
from typing import Any

from quarlo.runtime.budget import ExecutionBudget
from quarlo.runtime.cancellation import CancellationToken
from quarlo.runtime.secrets import SecretRef, SecretStore

class PipelineError:
    """One recorded stage failure: the stage, the error's class name and code ("UNKNOWN" when it has none),
    its text and whether the recorder declared it worth retrying. Not the exception of quarlo.runtime.errors."""
    stage: str
    error_type: str
    error_code: str
    message: str
    retryable: bool
    def __init__(self, stage: str, error_type: str, error_code: str, message: str, retryable: bool = False) -> None: ...

class RuntimeContext:
    """The state of one request in the pipeline, handed to every interceptor, hook, strategy and stage,
    which read and change it in place. Holds the request's identifiers, the user's permissions, the
    capability chosen, usage figures, the budget and cancellation token, recorded errors and a registry
    of secret references resolved through a secret store on every use (never shown in its text form).
    `_request` is the Request the pipeline attached (None until then): a capability reads what
    Engine.run was given as `context._request.data`."""
    request_id: str
    trace_id: str
    conversation_id: str | None
    session_id: str | None
    user_id: str | None
    user_roles: list[str]
    user_permissions: list[str]
    user_metadata: dict[str, Any]
    current_stage: str | None
    stage_index: int
    pipeline_id: str | None
    started_at: datetime.datetime
    capability_type: str | None
    provider_name: str | None
    model_name: str | None
    agent_name: str | None
    tokens_input: int
    tokens_output: int
    total_cost: float
    latency_ms: float
    extensions: dict[str, Any]
    cancellation_token: CancellationToken | None
    budget: ExecutionBudget | None
    errors: list[PipelineError]
    retry_count: int
    _request: Any
    def __init__(self, request_id: str, trace_id: str, conversation_id: str | None = None,
                 session_id: str | None = None, user_id: str | None = None, user_roles: list[str] = ...,
                 user_permissions: list[str] = ..., user_metadata: dict[str, Any] = ...,
                 current_stage: str | None = None, stage_index: int = 0, pipeline_id: str | None = None,
                 started_at: datetime.datetime = ..., capability_type: str | None = None,
                 provider_name: str | None = None, model_name: str | None = None, agent_name: str | None = None,
                 tokens_input: int = 0, tokens_output: int = 0, total_cost: float = 0.0, latency_ms: float = 0.0,
                 extensions: dict[str, Any] = ..., cancellation_token: CancellationToken | None = None,
                 budget: ExecutionBudget | None = None, errors: list[PipelineError] = ...,
                 retry_count: int = 0) -> None: ...
    @property
    def _secret_refs(self) -> dict[str, SecretRef]: ...
    @property
    def _secret_store(self) -> SecretStore | None: ...
    def register_secret(self, name: str, ref: SecretRef) -> None:
        """Registers `ref` under the lookup `name`, replacing any earlier one."""
    def set_secret_store(self, store: SecretStore) -> None:
        """Sets the store registered secrets resolve through."""
    async def get_secret(self, name: str) -> str:
        """The value of the secret registered under `name`, asked of the store on every call.
        SecretNotFoundError when nothing is registered under `name`, SecretStoreNotConfiguredError
        when no store is set."""
    def record_error(self, stage: str, error: BaseException, retryable: bool = False) -> None:
        """Appends a PipelineError record of `error` for `stage` to `errors`."""
    def has_permission(self, permission: str) -> bool:
        """True when `permission` or "*" is among `user_permissions` (exact match)."""
    def has_permissions(self, permissions: list[str]) -> bool:
        """True when every listed permission is granted (True for an empty list)."""
