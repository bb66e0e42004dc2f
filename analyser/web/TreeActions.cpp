// The tree page of a monitored server: the whole tree from the server's tree
// file, and the polled update with the refresh interval, whether the tree
// must be reloaded, and the subtree status of every present node.
#include <fstream>
#include <string>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/web/Actions.h"
#include "analyser/web/QueryString.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/web/ServerActionSupport.h"

int TreeInputAction(PexoControlBlock* ecb, PexoWriter write) {
  // The server is held while the file is read, so that no worker rewrites it
  // meanwhile.
  return RunOnServer(
      "TreeInputAction", ecb,
      [&](const QueryString&, HeldServer& server) {
        std::ifstream tree(server->GetTreeFilePath());
        if (!tree.is_open()) return "NULL file";
        // One record per line, whatever its length: a record cut in two would
        // break the page's script. The records' fields are quoted and escaped
        // in the file already.
        int n = 0;
        std::string line;
        while (std::getline(tree, line)) {
          TrimRight(line);
          write(ecb, "Tree[%d] = new TreeDetails(%s) ; \n", n++, line.c_str());
        }
        tree.close();
        server->SetTreeChanged(false);
        return "success";
      },
      [](const QueryString&) { LogMessage("Leave TreeInputAction - NULL server"); });
}

int TreeUpdateAction(PexoControlBlock* ecb, PexoWriter write) {
  return RunOnServer("TreeUpdateAction", ecb, [&](const QueryString&, HeldServer& server) {
    write(ecb, "timer=%d;\n", server->GetSampleSeconds());
    write(ecb, server->IsTreeChanged() ? "reload_tree=true;\n" : "reload_tree=false;\n");

    ServerDevice& root = *server.get();
    GenericObject& node = root;  // the tree key, not the server's own key
    std::vector<std::string> lines;
    lines.push_back("TreeArray[0] = new TreeStatus('" + ScriptText(node.GetNodeKey()) + "'," +
                    IntToString(node.GetSubtreeStatus()) + ");\n");
    root.WriteTreeStatusScript(root, lines);
    const std::string name = root.GetName();
    // The lines are written once the workers may run the server again, so
    // the leave line is this action's own.
    server.Release();

    for (const std::string& line : lines) write(ecb, "%s", line.c_str());
    LogSubjectMessage(name, "Leave TreeUpdateAction success");
    return "";
  });
}
