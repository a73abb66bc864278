# A table-text peer of the HTTP form: answers each GET with the reply given
# on the command line and prints the path it asked for (decoded). It serves
# the given number of requests, each waited for at most ten seconds.
#   table_http.py COUNT REPLY
import http.server
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("PATH", urllib.parse.unquote(self.path), flush=True)
        body = sys.argv[2].encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 10
print("PORT", server.server_address[1], flush=True)
for _ in range(int(sys.argv[1])):
    server.handle_request()
