#pragma once
// One inventory node of a recorded session, with the values of the sample
// being shown. Key, NodeId, NodeName and InventoryData are set when the record
// is made; the sample fields hold the values of the sample shown, as before
// any sample when that sample does not name the record's key.
#include <cstdint>
#include <string>

class InventoryRecord {
 public:
  void SetKey(const std::string& v) { m_strKey = v; }
  std::string GetKey() const { return m_strKey; }
  void SetNodeId(const std::string& v) { m_strNodeId = v; }
  std::string GetNodeId() const { return m_strNodeId; }
  void SetNodeName(const std::string& v) { m_strNodeName = v; }
  std::string GetNodeName() const { return m_strNodeName; }
  void SetStatus(int32_t v) { m_iStatus = v; }
  int32_t GetStatus() const { return m_iStatus; }
  void SetTStatus(int32_t v) { m_iTStatus = v; }
  int32_t GetTStatus() const { return m_iTStatus; }
  void SetAnalysis(const std::string& v) { m_strAnalysis = v; }
  std::string GetAnalysis() const { return m_strAnalysis; }
  void SetAction(const std::string& v) { m_strAction = v; }
  std::string GetAction() const { return m_strAction; }
  void SetData(const std::string& v) { m_strData = v; }
  std::string GetData() const { return m_strData; }
  void SetInventoryData(const std::string& v) { m_strInventoryData = v; }
  std::string GetInventoryData() const { return m_strInventoryData; }
  void SetGraph(const std::string& v) { m_strGraph = v; }
  std::string GetGraph() const { return m_strGraph; }
  // Where the sample that set the sample fields begins in the file; -1
  // before any sample has.
  void SetSampleOffset(int64_t v) { m_iSampleOffset = v; }
  int64_t GetSampleOffset() const { return m_iSampleOffset; }

  // The sample fields as before any sample.
  void ClearSample() {
    m_iStatus = -1;
    m_iTStatus = -1;
    m_strAnalysis.clear();
    m_strAction.clear();
    m_strData.clear();
    m_strGraph.clear();
    m_iSampleOffset = -1;
  }

  // Key and NodeId compared byte for byte, without copies.
  const std::string& KeyRef() const { return m_strKey; }
  const std::string& NodeIdRef() const { return m_strNodeId; }

 private:
  std::string m_strKey;
  std::string m_strNodeId;
  std::string m_strNodeName;
  int32_t m_iStatus = -1;
  int32_t m_iTStatus = -1;
  std::string m_strAnalysis;
  std::string m_strAction;
  std::string m_strData;
  std::string m_strInventoryData;
  std::string m_strGraph;
  int64_t m_iSampleOffset = -1;
};
