"""A module that raises, builds or compares with another module's class reaches it through the import
table, so it works in a fresh interpreter that imported nothing else: the first error raised there
used to go through a handle still null (a segmentation fault of the host)."""
import subprocess
import sys
import textwrap

import pytest

# Each case: (name, script, expected). The script imports one module (with what its own import
# brings), drives an error path, and prints the name of the exception it caught.
CATCH = """
try:
    {call}
except Exception as error:
    print(type(error).__name__, error)
"""


def _case(name, setup, call, expected):
    return pytest.param(setup + CATCH.format(call=call), expected, id=name)


SWARM_POLICY = "import asyncio\nimport quarlo.swarm\n"
ORG_POLICY = (
    "import asyncio\n"
    "from quarlo.organization.policy.in_memory import InMemoryOrganizationPolicyManager\n"
    "from quarlo.organization.types.models import PolicyRule\n"
)

CASES = [
    _case(
        "swarm-policy-malformed",
        SWARM_POLICY,
        "asyncio.run(quarlo.swarm.InMemoryPolicyManager().add_rule("
        "quarlo.swarm.PolicyRule(rule_id='b', rule_type='t', condition='org ==')))",
        "PolicyError malformed policy condition: 'org =='",
    ),
    _case(
        "swarm-policy-unknown-operator",
        SWARM_POLICY,
        "asyncio.run(quarlo.swarm.InMemoryPolicyManager().add_rule("
        "quarlo.swarm.PolicyRule(rule_id='b', rule_type='t', condition='org ~= x')))",
        "PolicyError unknown operator '~='",
    ),
    _case(
        "swarm-policy-edited-rule",
        SWARM_POLICY
        + textwrap.dedent("""
            async def edited():
                manager = quarlo.swarm.InMemoryPolicyManager()
                rule = quarlo.swarm.PolicyRule(rule_id='b', rule_type='t', condition='org == a')
                await manager.add_rule(rule)
                rule.condition = 'org =='
                await manager.evaluate('t', {'org': 'a'})
        """),
        "asyncio.run(edited())",
        "PolicyError malformed policy condition: 'org =='",
    ),
    _case(
        "organization-policy-malformed",
        ORG_POLICY,
        "asyncio.run(InMemoryOrganizationPolicyManager().add_rule("
        "PolicyRule(rule_id='b', rule_type='t', condition='org ==')))",
        "PolicyError malformed policy condition",
    ),
    _case(
        "organization-policy-unknown-operator",
        ORG_POLICY,
        "asyncio.run(InMemoryOrganizationPolicyManager().add_rule("
        "PolicyRule(rule_id='b', rule_type='t', condition='a ~= b')))",
        "PolicyError unknown operator '~='",
    ),
    _case(
        "swarm-consensus-engine",
        "import asyncio\nfrom quarlo.swarm.consensus.in_memory import InMemoryConsensusEngine\n"
        "from quarlo.swarm.types.models import Vote\n",
        "asyncio.run(InMemoryConsensusEngine().vote(Vote(proposal_id='nope', organization_id='a')))",
        "ConsensusError unknown proposal: nope",
    ),
    _case(
        "swarm-consensus-strategy",
        "import asyncio\nfrom quarlo.swarm.consensus.strategies.leader import LeaderStrategy\n"
        "from quarlo.swarm.types.models import Proposal\n",
        "asyncio.run(LeaderStrategy().decide(Proposal(proposal_id='p'), []))",
        "ConsensusError leader strategy requires",
    ),
    _case(
        "swarm-conflict-resolver",
        "import asyncio\nfrom quarlo.swarm.conflict.in_memory import InMemoryConflictResolver\n",
        "asyncio.run(InMemoryConflictResolver().resolve('nope', 'priority'))",
        "ConflictResolutionError unknown conflict: nope",
    ),
    _case(
        "swarm-conflict-strategy",
        "import asyncio\nfrom quarlo.swarm.conflict.strategies.priority import PriorityStrategy\n"
        "from quarlo.swarm.types.models import Conflict\n",
        "asyncio.run(PriorityStrategy().resolve(Conflict(conflict_id='c', organization_a='a', organization_b='b'), {}))",
        "ConflictResolutionError conflict c",
    ),
    _case(
        "swarm-communication",
        "import asyncio\nfrom quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime\n",
        "asyncio.run(InMemoryCommunicationRuntime().unsubscribe('nope', 'a'))",
        "CommunicationError unknown subscription 'nope'",
    ),
    _case(
        "prediction-in-memory-store",
        "import asyncio\nfrom quarlo.runtime.prediction.in_memory import InMemoryPredictionStore\n",
        "asyncio.run(InMemoryPredictionStore().append_evidence('nope', None))",
        "PredictionNotFoundError no prediction 'nope'",
    ),
    _case(
        "prediction-sqlite-store",
        "from quarlo.runtime.prediction.sqlite import _decode_one\n",
        "_decode_one({'id': 'x'})",
        "PredictionValidationError prediction 'x' cannot be rebuilt",
    ),
    _case(
        "capabilities-registry",
        "from quarlo.capabilities.registry import CapabilityRegistry\n",
        "CapabilityRegistry().get('nope')",
        "CapabilityNotFoundError Capability 'nope' not found",
    ),
    _case(
        "capabilities-strategy",
        "import asyncio\nfrom quarlo.capabilities.strategy import HealthStrategy\n"
        "from quarlo.capabilities.implementation import ImplementationEntry\n"
        "from quarlo.capabilities.health import HealthState, HealthStatus\n"
        "down = ImplementationEntry('a', 'p', None, health=HealthStatus(status=HealthState.UNHEALTHY))\n",
        "asyncio.run(HealthStrategy().select([down], None))",
        "NoImplementationError",
    ),
    _case(
        "agents-factory",
        "from quarlo.agents.factory import create\n",
        "create('nope')",
        "AgentNotFoundError Agent 'nope' not found",
    ),
    _case(
        "workflow-runtime",
        "import asyncio\nfrom quarlo.runtime.workflow.runtime import WorkflowRuntime\n",
        "asyncio.run(WorkflowRuntime().start('nope'))",
        "WorkflowNotFoundError Workflow 'nope' not found",
    ),
    _case(
        "core-container",
        "from quarlo.core.container import Container\n",
        "Container().resolve('nope')",
        "ServiceNotFoundError Service 'nope' not found",
    ),
    _case(
        "memory-backend-factory",
        "from quarlo.memory.backend.factory import resolve_backend_class\n",
        "resolve_backend_class('nope')",
        "MemoryOperationError",
    ),
]


@pytest.mark.parametrize("script,expected", CASES)
def test_error_path_in_a_fresh_interpreter(script, expected):
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert expected in done.stdout, done.stdout
