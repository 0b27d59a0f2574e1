"""A loopback stand-in for an OpenAI-compatible chat-completions server, for the tool-calling programs.

Its first answer to a conversation calls the tools `multiply` (6 and 7) and `add` (0.5 and 0.25); once the
conversation holds tool results it answers "It is " and the results joined with " and ". Every request
body it received is kept in `ToolCallingModel.bodies`.

    srv = loopback_server(ToolCallingModel)
    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=srv.url("/v1"))
"""
import json
from http.server import BaseHTTPRequestHandler


def completion(message, finish):
    return {"id": "c", "object": "chat.completion", "model": "m",
            "choices": [{"index": 0, "message": message, "finish_reason": finish}],
            "usage": {"prompt_tokens": 3, "completion_tokens": 5, "total_tokens": 8}}


class ToolCallingModel(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    bodies = []

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        ToolCallingModel.bodies.append(body)
        tool_results = [m["content"] for m in body["messages"] if m["role"] == "tool"]
        if tool_results:
            answer = completion({"role": "assistant", "content": "It is " + " and ".join(tool_results)}, "stop")
        else:
            calls = [
                {"id": "call_1", "type": "function",
                 "function": {"name": "multiply", "arguments": json.dumps({"a": 6, "b": 7})}},
                {"id": "call_2", "type": "function",
                 "function": {"name": "add", "arguments": json.dumps({"a": 0.5, "b": 0.25})}},
            ]
            answer = completion({"role": "assistant", "content": None, "tool_calls": calls}, "tool_calls")
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
