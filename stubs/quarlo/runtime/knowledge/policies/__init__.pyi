"""Knowledge retrieval, citation and source-selection policies."""
from quarlo.runtime.knowledge.policies.citation import CITATION_POLICY_ACADEMIC as CITATION_POLICY_ACADEMIC
from quarlo.runtime.knowledge.policies.citation import CITATION_POLICY_FOOTNOTE as CITATION_POLICY_FOOTNOTE
from quarlo.runtime.knowledge.policies.citation import CITATION_POLICY_INLINE as CITATION_POLICY_INLINE
from quarlo.runtime.knowledge.policies.citation import CitationFormatter as CitationFormatter
from quarlo.runtime.knowledge.policies.citation import CitationPolicy as CitationPolicy
from quarlo.runtime.knowledge.policies.citation import DefaultCitationFormatter as DefaultCitationFormatter
from quarlo.runtime.knowledge.policies.retrieval import RETRIEVAL_POLICY_DEFAULT as RETRIEVAL_POLICY_DEFAULT
from quarlo.runtime.knowledge.policies.retrieval import RETRIEVAL_POLICY_FAST as RETRIEVAL_POLICY_FAST
from quarlo.runtime.knowledge.policies.retrieval import RETRIEVAL_POLICY_THOROUGH as RETRIEVAL_POLICY_THOROUGH
from quarlo.runtime.knowledge.policies.retrieval import FusionConfig as FusionConfig
from quarlo.runtime.knowledge.policies.retrieval import RerankConfig as RerankConfig
from quarlo.runtime.knowledge.policies.retrieval import RetrievalPolicy as RetrievalPolicy
from quarlo.runtime.knowledge.policies.source import SourceRule as SourceRule
from quarlo.runtime.knowledge.policies.source import SourceSelectionExecutor as SourceSelectionExecutor
from quarlo.runtime.knowledge.policies.source import SourceSelectionPolicy as SourceSelectionPolicy

__all__ = ["FusionConfig", "RerankConfig", "RetrievalPolicy", "RETRIEVAL_POLICY_DEFAULT", "RETRIEVAL_POLICY_FAST",
           "RETRIEVAL_POLICY_THOROUGH", "CitationPolicy", "CITATION_POLICY_INLINE", "CITATION_POLICY_FOOTNOTE",
           "CITATION_POLICY_ACADEMIC", "CitationFormatter", "DefaultCitationFormatter", "SourceRule",
           "SourceSelectionPolicy", "SourceSelectionExecutor"]
