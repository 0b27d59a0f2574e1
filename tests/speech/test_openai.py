"""The OpenAI speech adapters against a loopback stand-in of the audio endpoints."""
import inspect
import json
import socket

import pytest
from loop_steps import TaskSteps

import quarlo.speech.openai as openai_module
from quarlo.http import HTTPClientError, HTTPError
from quarlo.speech import (OpenAISpeechToText, OpenAITextToSpeech, SpeechAudio, SpeechToTextProvider,
                           TextToSpeechProvider, TranscriptionResult)

WAV = b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00data\x00\x00\x00\x00\r\n--x"


def stt(standin, **kw):
    return OpenAISpeechToText("sk-test", base_url=standin.url + "///", **kw)


def tts(standin, **kw):
    return OpenAITextToSpeech("sk-test", base_url=standin.url, **kw)


def test_construction():
    a = OpenAISpeechToText("k")
    assert (a._base_url, a._model, a._timeout, a._max_retries) == (openai_module._DEFAULT_BASE_URL, "whisper-1", 60.0, 3)
    assert not openai_module._DEFAULT_BASE_URL.endswith("/")
    assert OpenAISpeechToText("k", base_url="")._base_url == openai_module._DEFAULT_BASE_URL
    assert OpenAISpeechToText("k", base_url="http://h/v1///")._base_url == "http://h/v1"
    b = OpenAITextToSpeech("k")
    assert (b._model, b._voice, b._response_format) == ("tts-1", "alloy", "mp3")
    assert isinstance(a, SpeechToTextProvider) and isinstance(b, TextToSpeechProvider)
    assert "k" not in repr(a)
    assert list(inspect.signature(OpenAITextToSpeech).parameters) == [
        "api_key", "model", "voice", "response_format", "base_url", "timeout", "max_retries"]
    with pytest.raises(TypeError):
        OpenAISpeechToText()
    with pytest.raises(TypeError):
        OpenAISpeechToText("k", unknown=1)


@pytest.mark.parametrize("cls", [OpenAISpeechToText, OpenAITextToSpeech])
def test_negative_max_retries_refused_at_construction(cls):
    with pytest.raises(ValueError, match="max_retries.*-1"):
        cls("k", max_retries=-1)


async def test_transcription_exchange(standin):
    standin.answer("/audio/transcriptions", body={"text": "héllo wörld", "language": "de", "duration": 1.5, "x": [1]})
    result = await stt(standin).transcribe(WAV, media_type="audio/x-wav", language="de", temperature=0,
                                           model="whisper-2", flag=True)
    assert result == TranscriptionResult("héllo wörld", "de", 1.5, {"text": "héllo wörld", "language": "de",
                                                                   "duration": 1.5, "x": [1]})
    seen = standin.requests[0]
    assert seen.path == "/v1/audio/transcriptions"
    assert seen.headers["Authorization"] == "Bearer sk-test"
    boundary = seen.headers["Content-Type"].split("boundary=")[1]
    assert len(boundary) == 32 and int(boundary, 16) >= 0
    assert seen.parts() == [("model", None, None, b"whisper-2"), ("language", None, None, b"de"),
                            ("temperature", None, None, b"0"), ("flag", None, None, b"True"),
                            ("file", "audio.wav", "audio/x-wav", WAV)]
    assert seen.body.endswith(WAV + b"\r\n--" + boundary.encode() + b"--\r\n")


async def test_a_long_transcription_reads_as_json_loads_reads_it(standin):
    # The words and segments of a long recording (about 400 KB), read a piece at a time.
    words = [{"word": f"w\u00e9{i}", "start": i * 0.31, "end": i * 0.31 + 0.2} for i in range(6000)]
    segments = [{"id": i, "seek": 3000 * i, "text": f"part {i} \ud800", "tokens": list(range(50)), "avg_logprob": -0.25}
                for i in range(300)]
    raw = json.dumps({"text": "x \ud800 y", "language": "en", "duration": 1860.5, "words": words,
                      "segments": segments}).encode()
    standin.answer("/audio/transcriptions", body=raw)
    result = await stt(standin).transcribe(b"x")
    assert (result.text, result.language, result.duration_seconds) == ("x \ud800 y", "en", 1860.5)
    assert json.dumps(result.raw) == json.dumps(json.loads(raw))


@pytest.mark.parametrize("body, error", [
    (b'{"text": "\xff"}', UnicodeDecodeError),
    (b"not json", json.JSONDecodeError),
    (b'\xef\xbb\xbf{"text": "a"}', json.JSONDecodeError),
    (b'{"text": "a", "n": ' + b"1" * 5000 + b"}", ValueError),
    (b'{"text": "' + b"a" * 100_000 + b'", ', json.JSONDecodeError),
])
async def test_a_reply_that_does_not_decode_raises_what_json_loads_raises(standin, body, error):
    standin.answer("/audio/transcriptions", body=body)
    with pytest.raises(error) as err:
        await stt(standin).transcribe(b"x")
    try:
        json.loads(body.decode("utf-8"))
    except ValueError as want:
        assert str(err.value) == str(want)


@pytest.mark.parametrize("media_type, filename", [("audio/aac", "audio.wav"), ("audio/mpeg", "audio.mp3"),
                                                  ("audio/mp4", "audio.m4a"), ("audio/WAV", "audio.wav"),
                                                  ("audio/ogg; codecs=opus", "audio.wav")])
async def test_transcription_file_names(standin, media_type, filename):
    standin.answer("/audio/transcriptions", body={})
    result = await stt(standin).transcribe(b"\x00\x01", media_type=media_type)
    assert result.text == "" and result.language is None and result.duration_seconds is None and result.raw == {}
    parts = standin.requests[0].parts()
    assert [p[0] for p in parts] == ["model", "file"]
    assert parts[-1][1] == filename
    assert b"\r\nContent-Type: " + media_type.encode() + b"\r\n\r\n\x00\x01\r\n" in standin.requests[0].body


async def test_transcription_defaults_and_empty_language(standin):
    standin.answer("/audio/transcriptions", body={"text": "a"})
    standin.answer("/audio/transcriptions", body={"text": "b"})
    adapter = stt(standin)
    await adapter.transcribe(b"x")
    await adapter.transcribe(b"x", language="")
    first, second = (r.parts() for r in standin.requests)
    assert first[-1][2] == "audio/wav" and [p[0] for p in first] == ["model", "file"]
    assert second[1] == ("language", None, None, b"")


@pytest.mark.parametrize("kw", [dict(media_type="audio/wav\r\nX-Injected: 1"), dict(media_type="audio/wav\n"),
                                {"bad\r\nname": "1"}])
async def test_line_breaks_in_part_headers_are_refused_before_sending(standin, kw):
    with pytest.raises(ValueError, match="CR or LF"):
        await stt(standin).transcribe(b"x", **kw)
    assert standin.requests == []


def test_encode_multipart_layout():
    body, ctype = openai_module._encode_multipart({"model": "m", "lang": "ü"}, ("file", "a.wav", "audio/wav", b"\x00\xff"))
    boundary = ctype.removeprefix("multipart/form-data; boundary=")
    b = boundary.encode()
    assert body == (b"--" + b + b'\r\nContent-Disposition: form-data; name="model"\r\n\r\nm\r\n'
                    b"--" + b + b'\r\nContent-Disposition: form-data; name="lang"\r\n\r\n\xc3\xbc\r\n'
                    b"--" + b + b'\r\nContent-Disposition: form-data; name="file"; filename="a.wav"\r\n'
                    b"Content-Type: audio/wav\r\n\r\n\x00\xff\r\n--" + b + b"--\r\n")
    again, ctype2 = openai_module._encode_multipart({"model": "m", "lang": "ü"}, ("file", "a.wav", "audio/wav", b"\x00\xff"))
    assert again.replace(ctype2[-32:].encode(), b) == body and ctype2 != ctype
    with pytest.raises(ValueError):
        openai_module._encode_multipart({}, ("file", 'a\r\n.wav', "audio/wav", b""))


async def test_a_long_transcription_is_read_in_pieces_as_json_loads_reads_it(standin, monkeypatch):
    """A long recording's segments make a long reply: read a piece at a time between passes of the
    loop (more steps than a short one takes), to the values json.loads gives."""
    segments = [{"id": i, "start": i * 0.5, "end": i * 0.5 + 0.5, "text": f" part {i} é", "tokens": [i, i + 1]}
                for i in range(30000)]
    short, long = {"text": "a"}, {"text": "long", "language": "en", "duration": 15000.0, "segments": segments}
    standin.answer("/audio/transcriptions", body=short)
    standin.answer("/audio/transcriptions", body=long)
    adapter = stt(standin)
    steps = TaskSteps(monkeypatch)
    first, short_steps = await steps.run(adapter.transcribe(b"x"))
    second, long_steps = await steps.run(adapter.transcribe(b"x"))
    assert first.text == "a" and (second.text, second.duration_seconds) == ("long", 15000.0)
    assert repr(second.raw) == repr(json.loads(json.dumps(long)))
    assert long_steps >= short_steps + 3


async def test_transcription_reply_errors(standin):
    standin.answer("/audio/transcriptions", body=b"\xff\xfe", content_type="text/plain")
    standin.answer("/audio/transcriptions", body=b"not json", content_type="text/plain")
    adapter = stt(standin)
    with pytest.raises(ValueError):
        await adapter.transcribe(b"x")
    with pytest.raises(ValueError):
        await adapter.transcribe(b"x")


async def test_synthesis_exchange(standin):
    standin.answer("/audio/speech", body=b"ID3\x00audio", content_type="audio/mpeg")
    audio = await tts(standin, response_format="opus").synthesize("Grüß dich", speed=1.25, model="tts-2")
    assert audio == SpeechAudio(b"ID3\x00audio", "audio/ogg", "alloy", None)
    seen = standin.requests[0]
    assert seen.path == "/v1/audio/speech" and seen.headers["Content-Type"] == "application/json"
    assert seen.headers["Authorization"] == "Bearer sk-test"
    assert seen.body == (b'{"model": "tts-2", "input": "Gr\\u00fc\\u00df dich", "voice": "alloy", '
                         b'"response_format": "opus", "speed": 1.25}')


@pytest.mark.parametrize("voice, sent", [(None, "alloy"), ("", "alloy"), ("nova", "nova")])
async def test_synthesis_voice(standin, voice, sent):
    standin.answer("/audio/speech", body=b"a")
    audio = await tts(standin).synthesize("hi", voice=voice)
    assert audio.voice == sent and standin.requests[0].json()["voice"] == sent and audio.media_type == "audio/mpeg"


async def test_synthesis_unknown_format_and_format_option(standin):
    standin.answer("/audio/speech", body=b"a")
    standin.answer("/audio/speech", body=b"b")
    audio = await tts(standin, response_format="weird").synthesize("hi")
    assert audio.media_type == "application/octet-stream" and standin.requests[0].json()["response_format"] == "weird"
    audio = await tts(standin).synthesize("hi", response_format="wav")
    assert audio.media_type == "audio/mpeg" and standin.requests[1].json()["response_format"] == "wav"


async def test_synthesis_unwritable_option_fails_before_sending(standin):
    with pytest.raises(TypeError):
        await tts(standin).synthesize("hi", extra=object())
    assert standin.requests == []


async def test_retries_with_backoff(standin, sleeps):
    for status in (503, 502):
        standin.answer("/audio/speech", status=status, body=b"busy")
    standin.answer("/audio/speech", body=b"ok")
    audio = await tts(standin).synthesize("hi")
    assert audio.data == b"ok" and sleeps() == [1.0, 2.0] and len(standin.requests) == 3


async def test_retries_exhausted(standin, sleeps):
    for _ in range(4):
        standin.answer("/audio/transcriptions", status=429, body=b'{"error": "slow down"}')
    with pytest.raises(HTTPError) as info:
        await stt(standin).transcribe(b"x")
    assert info.value.code == 429 and sleeps() == [1.0, 2.0, 4.0] and len(standin.requests) == 4


@pytest.mark.parametrize("status", [400, 401, 404, 501])
async def test_other_statuses_are_not_retried(standin, sleeps, status):
    standin.answer("/audio/speech", status=status, body=b"no")
    with pytest.raises(HTTPError) as info:
        await tts(standin).synthesize("hi")
    assert info.value.code == status and sleeps() == [] and len(standin.requests) == 1


async def test_no_retries(standin, sleeps):
    standin.answer("/audio/speech", status=503, body=b"busy")
    with pytest.raises(HTTPError):
        await tts(standin, max_retries=0).synthesize("hi")
    assert sleeps() == [] and len(standin.requests) == 1


async def test_refused_connection_is_not_retried(sleeps):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    adapter = OpenAITextToSpeech("k", base_url=f"http://127.0.0.1:{port}", max_retries=3)
    with pytest.raises(HTTPClientError) as info:
        await adapter.synthesize("hi")
    assert not isinstance(info.value, HTTPError) and sleeps() == []


def test_post_is_blocking_and_returns_the_body(standin):
    standin.answer("/audio/speech", body=b"raw")
    assert tts(standin)._post("/audio/speech", b"{}", "application/json") == b"raw"
    assert json.loads(standin.requests[0].body) == {}


@pytest.mark.parametrize("kw, error", [(dict(api_key=1), TypeError), (dict(api_key="k", timeout="60"), TypeError),
                                       (dict(api_key="k", max_retries=1.5), TypeError),
                                       (dict(api_key="k", base_url=b"http://x"), TypeError),
                                       (dict(api_key="k", max_retries=-(2**70)), ValueError)])
def test_constructor_argument_types(kw, error):
    with pytest.raises(error):
        OpenAITextToSpeech(**kw)


async def test_transcribe_argument_types(standin):
    with pytest.raises(TypeError, match="audio"):
        await stt(standin).transcribe("not bytes")
    with pytest.raises(TypeError, match="media_type"):
        await stt(standin).transcribe(b"x", media_type=None)
    assert standin.requests == []


async def test_exchanges_run_off_the_event_loop(standin):
    import asyncio
    standin.delay = 5.0
    for _ in range(3):
        standin.answer("/audio/speech", body=b"a")
    adapter = tts(standin)
    calls = [asyncio.ensure_future(adapter.synthesize(f"t{i}")) for i in range(3)]
    ticks = 0
    while len(standin.requests) < 3:  # the loop keeps running while all three wait on the server
        await asyncio.sleep(0.01)
        ticks += 1
    assert ticks > 0 and not any(c.done() for c in calls)
    standin.release.set()
    assert [a.data for a in await asyncio.gather(*calls)] == [b"a"] * 3


async def test_cancelling_a_call_in_flight(standin):
    import asyncio
    standin.delay = 5.0
    standin.answer("/audio/transcriptions", body={"text": "late"})
    call = asyncio.ensure_future(stt(standin).transcribe(b"x"))
    while not standin.requests:
        await asyncio.sleep(0.01)
    call.cancel()
    with pytest.raises(asyncio.CancelledError):
        await call
    standin.release.set()


@pytest.mark.parametrize("call", ["synthesize", "transcribe"])
async def test_cancelling_during_back_off_sends_no_further_attempt(standin, call, clock):
    import asyncio
    path = "/audio/speech" if call == "synthesize" else "/audio/transcriptions"
    standin.answer(path, status=503, body=b"busy")
    standin.answer(path, body=b'{"text": "late"}')
    adapter = tts(standin) if call == "synthesize" else stt(standin)
    task = asyncio.ensure_future(getattr(adapter, call)(b"x" if call == "transcribe" else "hi"))
    while not clock.sleeping():  # the first attempt failed: its 1 s back-off waits on the test clock
        await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    clock.advance(60)  # past the back-off: a second attempt would be sent now
    await clock.settle()
    assert len(standin.requests) == 1
