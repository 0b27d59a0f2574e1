"""A knowledge chunk's vector: kept at the cost of its values, read back as the list the chunk holds."""
import copy
import gc
import math
import pickle
import struct
import weakref

import pytest

from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk


def chunk(**fields):
    return KnowledgeChunk(id="c1", content="text", source_id="s", source_title="T", chunk_index=0, score=0.0,
                          **fields)


def float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.mark.parametrize("values", [
    [0.1, -2.5e-300, 1e300, -0.0, math.inf],       # not float32 values: kept exactly
    [float32(0.1), float32(-3.7), 0.5, -0.0],        # float32 values: kept exactly in fewer bytes
    [float("nan"), 1.0],
])
def test_values_come_back_exactly(values):
    got = chunk(embedding=list(values)).embedding
    assert type(got) is list and all(type(v) is float for v in got)
    assert [struct.pack("d", v) for v in got] == [struct.pack("d", v) for v in values]


def test_first_read_makes_the_list_the_chunk_keeps():
    c = chunk(embedding=[0.25, 0.5])
    first = c.embedding
    assert c.embedding is first
    first.append(0.75)
    assert c.embedding == [0.25, 0.5, 0.75]
    assert c == chunk(embedding=[0.25, 0.5, 0.75])


@pytest.mark.parametrize("value", [None, [], [1, 2], [0.5, "x"], (0.5, 1.5), {"not": "a vector"}])
def test_other_values_are_kept_as_given(value):
    c = chunk(embedding=value)
    assert c.embedding is value
    c.embedding = [1.5]
    c.embedding = value
    assert c.embedding is value


def test_default_is_none_and_assignment_packs_again():
    c = chunk()
    assert c.embedding is None
    c.embedding = [0.5, 1.5]
    assert c.embedding == [0.5, 1.5]


def test_copies_pickles_and_collection_keep_the_vector():
    c = chunk(embedding=[0.1, 0.2])
    shallow = copy.copy(c)
    assert shallow.embedding == [0.1, 0.2]
    assert pickle.loads(pickle.dumps(c)).embedding == [0.1, 0.2]


class Marker:
    pass


def test_a_cycle_through_the_vector_list_is_collected():
    held, marker = chunk(embedding=[0.5]), Marker()
    held.embedding.extend([held, marker])
    alive = weakref.ref(marker)
    del held, marker
    gc.collect()
    assert alive() is None


def test_a_packed_vector_is_no_list_until_read():
    c = chunk(embedding=[float(i) for i in range(384)])
    assert not any(isinstance(r, list) for r in gc.get_referents(c))
    assert c.embedding in gc.get_referents(c)


def test_metadata_is_made_on_first_read_and_a_given_dict_is_kept():
    c = chunk()
    assert c == chunk(metadata={}) and "metadata={}" in repr(c)
    first = c.metadata
    assert first == {} and c.metadata is first
    given = {"k": [1]}
    assert chunk(metadata=given).metadata is given
    assert pickle.loads(pickle.dumps(chunk())).metadata == {}


@pytest.mark.parametrize("change, tracked", [
    (lambda c: None, False),
    (lambda c: c.metadata, True),                          # reading makes the dict
    (lambda c: setattr(c, "metadata", {}), True),
    (lambda c: setattr(c, "embedding", [0.5, 1.5]), False),  # packed: no object held
    (lambda c: c.id, False),
    (lambda c: (setattr(c, "embedding", [0.5]), c.embedding), True),
    (lambda c: setattr(c, "citation", Citation(source_id="s", source_title="T", chunk_index=0)), True),
    (lambda c: setattr(c, "score", 0.5), False),
])
def test_a_chunk_holding_no_container_is_not_tracked(change, tracked):
    c = chunk(embedding=[0.25])
    assert not gc.is_tracked(c)
    change(c)
    assert gc.is_tracked(c) is tracked


def test_chunks_built_with_containers_are_tracked_and_cycles_through_them_collected():
    assert gc.is_tracked(chunk(metadata={}))
    assert gc.is_tracked(chunk(citation=Citation(source_id="s", source_title="T", chunk_index=0)))
    for build in (lambda: chunk(), lambda: chunk(metadata={})):
        c, marker = build(), Marker()
        c.metadata["self"], c.metadata["marker"] = c, marker
        alive = weakref.ref(marker)
        del c, marker
        gc.collect()
        assert alive() is None


def test_a_citation_the_search_pipeline_sets_is_seen_by_the_collector():
    from quarlo.runtime.knowledge.pipeline.search import SearchPipeline

    class LoopingCitations:
        def generate(self, c, citation_format):
            return [c, marker]  # refers back to its chunk

    c, marker = chunk(), Marker()
    SearchPipeline(citation_generator=LoopingCitations())._cite([c], "inline")
    alive = weakref.ref(marker)
    del c, marker
    gc.collect()
    assert alive() is None


def test_copies_of_an_untracked_chunk_stay_untracked():
    c = chunk(embedding=[0.5, 0.25])
    for twin in [copy.deepcopy(c), pickle.loads(pickle.dumps(c))]:
        assert twin == c and not gc.is_tracked(twin)
        assert twin.metadata == {} and twin.embedding == [0.5, 0.25]
